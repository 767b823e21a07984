/* consumer.c - a C program built against the installed engine: it creates
 * an engine, builds and compiles a lexicon of two words, stores it into
 * memory, loads it back and prints what it found. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <qrhr.h>

/* Sends a lexicon through memory and back: Write appends what the engine stores to one Buffer, and
   Read hands the same bytes out again from a position of its own. main drives the calls in order,
   stopping with status 1 at the first that fails, and ends with a line that the install test
   compares exactly. */
static uint32_t BlockSize(const void* block) { return block != NULL ? 1u : 0u; }

/* Holds read <= size <= 4096: Write moves only size, Read only read. */
struct Buffer {
    unsigned char bytes[4096];
    uint32_t size;
    uint32_t read;
};

static uint32_t Write(void* data, uint32_t size, void* user) {
    struct Buffer* buffer = (struct Buffer*)user;
    /* Subtracting from the room left can't wrap round, as adding to size could. With 4000 bytes
       held, 96 more fit and 97 are refused whole. */
    if (size > sizeof buffer->bytes - buffer->size) return 0;
    memcpy(buffer->bytes + buffer->size, data, size);
    buffer->size += size;
    return size;
}

static uint32_t Read(void* data, uint32_t size, void* user) {
    struct Buffer* buffer = (struct Buffer*)user;
    uint32_t left = buffer->size - buffer->read;
    /* A request past the end is cut to what is left, down to 0 bytes. */
    if (size > left) size = left;
    memcpy(data, buffer->bytes + buffer->read, size);
    buffer->read += size;
    return size;
}

static int AddWord(EngineHandle* engine, void* lexicon, const char* word) {
    /* The word is given by its start and its end, one past the last character, so the closing zero
       stays outside. */
    TextDescriptor text = {1, 0, 3, word, word + strlen(word), 0};
    return qrSendResourceCommand(engine, lexicon, QR_CMD_ADD_ENTRY, &text, sizeof text);
}

int main(void) {
    PlatformRoutines routines = {malloc, calloc, realloc, free,    memcpy,   memset,
                                 memmove, fabs,  exp,     log,     sqrt,     atan2,
                                 pow,    printf, sprintf, vsprintf, BlockSize};
    PlatformTable platform = {&routines, NULL, NULL};
    /* Static, so both counters start at 0. */
    static struct Buffer buffer;
    uint32_t version = 0;
    uint32_t words = 0;
    void* lexicon;
    void* loaded;
    EngineHandle* engine = qrCreateEngine(QR_ENGINE_VERSION, &platform);
    if (engine == NULL || !qrInstallLinguisticKinds(engine) || !qrInstallCharMap(engine)) {
        printf("consumer: no engine\n");
        return 1;
    }
    qrGetProperty(engine, 0, QR_PROP_LIBRARY_VERSION, NULL, &version);
    lexicon = qrCreateResource(engine, QR_TYPE_LEXICON, NULL, 0);
    if (lexicon == NULL || !AddWord(engine, lexicon, "ab") || !AddWord(engine, lexicon, "b") ||
        !qrSendResourceCommand(engine, lexicon, QR_CMD_COMPILE, NULL, 0) ||
        !qrStoreResource(engine, lexicon, Write, &buffer, QR_STORE_HOST_ORDER)) {
        printf("consumer: no lexicon (error %d)\n", (int)qrGetLastError(engine));
        return 1;
    }
    /* Released before the load, so the word count comes from the stored bytes. */
    qrReleaseResource(engine, lexicon);
    loaded = qrLoadResource(engine, Read, &buffer);
    if (loaded == NULL ||
        qrGetProperty(engine, QR_KEY_TYPED | QR_TYPE_LEXICON, QR_PROP_WORD_COUNT, loaded,
                      &words) < 0) {
        printf("consumer: no load (error %d)\n", (int)qrGetLastError(engine));
        return 1;
    }
    qrReleaseResource(engine, loaded);
    qrDestroyEngine(engine);
    printf("library %x, %u bytes stored, %u words loaded\n", (unsigned)version,
           (unsigned)buffer.size, (unsigned)words);
    return 0;
}
