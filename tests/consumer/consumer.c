/* Calls one export of each family through the package's target. */
#include <ZentorOptimizer.h>

#include <stdio.h>

/* Returns 0 whatever the exports answer, so a run succeeds once the program links, starts and gets
   through the calls; the printed line is for reading and decides nothing. */
int main(void)
{
    int32_t initialized = ZentorNV_Initialize();
    int32_t count = ZentorNV_GPUCount();
    int32_t grabbed = grabMainScreen();
    int16_t right = 0, top = 0, left = 0, bottom = 0, monitors = -1;
    initMainGAMMARAMP();
    bool captured = rectMainDisplay(&right, &top, &left, &bottom, &monitors);
    printf("consumer: initialize %d, count %d, grab %d, monitors %d, captured %s\n",
           (int)initialized, (int)count, (int)grabbed, (int)monitors, captured ? "yes" : "no");
    return 0;
}
