/* c_header_test.c - the public header compiles as C and is enough to
 * create, query and destroy an engine. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <math.h>

#include "engine/core/qrhr.h"

/* A plain C program that builds an engine from C library routines, queries it through the public
   calls and destroys it. Each check adds 0 or 1 to a failure count that decides the exit status,
   so one failure does not hide later ones. */
static uint32_t BlockSize(const void* block) { return block != NULL ? 1u : 0u; }

static int Check(int ok, const char* what) {
    if (!ok) printf("c_header_test: %s failed\n", what);
    return ok ? 0 : 1;
}

int main(void) {
    /* The initializer is positional, so the routines must stay in the member order of
       PlatformRoutines. */
    PlatformRoutines routines = {malloc, calloc, realloc, free, memcpy, memset, memmove,
                                 fabs,   exp,    log,     sqrt, atan2,  pow,    printf,
                                 sprintf, vsprintf, BlockSize};
    PlatformTable platform = {&routines, NULL, NULL};
    EngineHandle* engine = qrCreateEngine(QR_ENGINE_VERSION, &platform);
    uint32_t value = 0;
    int failures = 0;

    failures += Check(engine != NULL, "qrCreateEngine");
    /* The remaining checks need an engine, so this failure ends the run at once. */
    if (engine == NULL) return 1;
    /* The && completes the call before value is read. The version properties answer 4, while the
       statistic below answers 0. */
    failures += Check(qrGetProperty(engine, 0, QR_PROP_API_VERSION, NULL, &value) == 4 &&
                          value == QR_ENGINE_VERSION,
                      "QR_PROP_API_VERSION");
    failures += Check(qrGetProperty(engine, 0, QR_PROP_LIBRARY_VERSION, NULL, &value) == 4 &&
                          value == QR_LIBRARY_VERSION,
                      "QR_PROP_LIBRARY_VERSION");
    failures += Check(qrGetProperty(engine, 0, QR_PROP_BYTES_IN_USE, NULL, &value) == 0 &&
                          value >= 280,
                      "QR_PROP_BYTES_IN_USE");
    /* Without an output the query fails and leaves an error. Reading it also removes it, which is
       why the next check expects an empty stack. */
    failures += Check(qrGetProperty(engine, 0, QR_PROP_BYTES_IN_USE, NULL, NULL) == -1 &&
                          qrGetLastError(engine) == QR_ERR_INVALID_VALUE,
                      "statistic without output");
    failures += Check(qrGetLastError(engine) == QR_ERR_NONE, "empty error stack");
    failures += Check(qrInstallCharMap(engine) != 0, "qrInstallCharMap");
    failures += Check(qrGetLastError(NULL) == QR_ERR_INVALID_HANDLE, "qrGetLastError(NULL)");
    qrDestroyEngine(engine);
    return failures == 0 ? 0 : 1;
}
