// No NVIDIA driver: the GPU family answers NVAPI_LIBRARY_NOT_FOUND, and its
// operations are never reached.
#include "platform/nvapi.h"

NvAPI_QueryInterface_t zentor::platform::loadNvapiDriver()
{
    return nullptr;
}
