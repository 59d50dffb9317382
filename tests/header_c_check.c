/* The public header compiles as C, with the types a C host would use. */
#include "ZentorOptimizer.h"

typedef int32_t (*count_fn)(void);
typedef bool (*rect_fn)(int16_t *, int16_t *, int16_t *, int16_t *, int16_t *);

count_fn zentor_header_c_check_count = ZentorNV_GPUCount;
rect_fn zentor_header_c_check_rect = rectMainDisplay;
