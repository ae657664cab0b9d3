// The encrypted-file reader: any container is decrypted or refused without a
// fault, and every non-empty input survives encryption and decryption.
#include "fuzz/FuzzSupport.h"

#include "common/SimpleEnc.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzQuietQt();
    fuzzUseTemporaryEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzzBytes(data, size);
    const QByteArray plain = SimpleEnc::Decrypt(input);
    FUZZ_CHECK(plain.isEmpty() || (plain.size() == input.size() - 258));
    const QByteArray resetFile = SimpleEnc::DecryptPasswordResetFile(input);
    FUZZ_CHECK(resetFile.isEmpty() || (resetFile.size() == input.size() - 258));
    if (!input.isEmpty())
        FUZZ_CHECK(SimpleEnc::Decrypt(SimpleEnc::Encrypt(input)) == input);
    return 0;
}
