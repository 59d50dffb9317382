// The NVIDIA driver interface on Linux.
//
// No driver is spoken to yet: the driver's library is not found, as on a
// Windows machine without the NVIDIA driver.
#include "platform/nvapi.h"

NvAPI_QueryInterface_t zentor::platform::loadNvapiDriver()
{
    return nullptr;
}
