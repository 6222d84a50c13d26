/*
 * Computes SHA-256 and CRC-32 digests and draws random bytes. Both file functions stream through
 * forEachChunk, which feeds one chunk after another into a running hash or sum, so memory use does
 * not grow with the file. A file that fails to open or read gives an error, not a digest of the
 * part already read.
 */
#include "platform/base/Digest.h"

#include "platform/base/Exception.h"
#include "platform/files/File.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zlib.h>

namespace portavo {
namespace {

const unsigned char* raw(std::string_view bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

unsigned char* writable(std::string& bytes) {
    return reinterpret_cast<unsigned char*>(bytes.data());
}

class Sha256 {
public:
    Sha256() { EVP_DigestInit(m_context.get(), EVP_sha256()); }

    void add(std::string_view bytes) {
        EVP_DigestUpdate(m_context.get(), bytes.data(), bytes.size());
    }

    // Ends the OpenSSL context, so it is called once and after the last add().
    std::string finish() {
        std::string digest(32, '\0');
        EVP_DigestFinal(m_context.get(), writable(digest), nullptr);
        return digest;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m_context{EVP_MD_CTX_new(),
                                                                      EVP_MD_CTX_free};
};

Result<void> forEachChunk(const Path& path, const std::function<void(std::string_view)>& handle) {
    files::File file = TRY(files::File::openForReading(path));
    std::string buffer(std::size_t{128} << 10, '\0');
    // A count of 0 marks the end of the file. An empty file therefore never reaches the handler
    // and gets the digest of no bytes.
    while (const std::size_t count = TRY(file.read(buffer)))
        handle({buffer.data(), count});
    return {};
}

} // namespace

std::string sha256(std::string_view bytes) {
    Sha256 hash;
    hash.add(bytes);
    return hash.finish();
}

Result<std::string> sha256OfFile(const Path& file) {
    Sha256 hash;
    TRY(forEachChunk(file, [&](std::string_view chunk) { hash.add(chunk); }));
    return hash.finish();
}

Result<std::uint32_t> crc32OfFile(const Path& file) {
    // Zlib's starting value for a CRC-32 is 0; passing the last sum back in continues it across
    // chunks.
    uLong sum = 0;
    TRY(forEachChunk(
        file, [&](std::string_view chunk) { sum = ::crc32_z(sum, raw(chunk), chunk.size()); }));
    return static_cast<std::uint32_t>(sum);
}

std::string randomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    if (RAND_bytes(writable(bytes), static_cast<int>(count)) != 1)
        throw Exception("NoRandomness", "The random generator failed");
    return bytes;
}

} // namespace portavo
