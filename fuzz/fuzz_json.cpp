// The JSON reader: any text is read or refused without a fault, and what it
// reads is written as JSON that reads back to the same text.
#include "fuzz/FuzzSupport.h"

#include "model/Json.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzQuietQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(fuzzBytes(data, size));
    bool success = false;
    const QVariant value = jsonParse(text, success);
    if (!success)
        return 0;
    bool written = false;
    const QByteArray json = jsonSerialize(value, written);
    if (!written)
        return 0; // a number that is not finite
    bool reread = false;
    const QVariant again = jsonParse(QString::fromUtf8(json), reread);
    FUZZ_CHECK(reread);
    bool writtenAgain = false;
    FUZZ_CHECK(jsonSerialize(again, writtenAgain) == json);
    FUZZ_CHECK(writtenAgain);
    return 0;
}
