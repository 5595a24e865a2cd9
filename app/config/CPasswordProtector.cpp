/*
 * Seals passwords for storage and opens them again with a per-user key that is loaded from its
 * file on first need. A sealed value is the mark followed by Base64 of nonce, authentication tag
 * and encrypted text. The nonce is a keyed hash of the password, which lets StoredForm recognise
 * an unchanged password by comparing hashes and reuse its old text. Open fills the cache that
 * StoredForm later consults, and records values it cannot open so that the writing side passes
 * them through untouched.
 */
#include "app/config/CPasswordProtector.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/config/Base64.h"
#include "app/config/CFootprintLog.h"
#include "app/config/FileTools.h"
#include "tools/DebugOutput.h"

namespace {

// A fingerprint is used directly as the secretbox nonce, so the two lengths must agree.
static_assert(std::tuple_size_v<PasswordFingerprint> == crypto_secretbox_NONCEBYTES);
// Counts the mark without its terminator: 11 code units.
constexpr size_t kPrefixLength = std::char_traits<char16_t>::length(CPasswordProtector::kPrefix);

// Succeeds only when exactly kKeySize bytes were read from a regular file. GetKey looks at errno
// after a failure to tell a missing file from an unusable one.
bool ReadKeyFile(const std::filesystem::path& path, CPasswordProtector::Key& key)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO before fstat can reject it; O_NOFOLLOW
    // refuses a symbolic link as the last path component.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid())
        return false;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != off_t(key.size())) {
        errno = EINVAL; // there is a key file, but not one of ours: never replace it
        return false;
    }
    size_t got = 0;
    // A read may return fewer bytes than asked or be interrupted, so the loop goes on from the
    // bytes already held.
    while (got < key.size()) {
        const ssize_t n = read(fd.get(), key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return true;
}

bool CreateKeyFile(const std::filesystem::path& path, CPasswordProtector::Key& key)
{
    if (MakeDirectoryPath(path.parent_path(), 0700) != 0)
        return false;
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid())
        return false;
    randombytes_buf(key.data(), key.size());
    size_t done = 0;
    while (done < key.size()) {
        const ssize_t n = write(fd.get(), key.data() + done, key.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            unlink(path.c_str()); // a short key file would lock every later run out
            return false;
        }
        done += size_t(n);
    }
    // Flushes the key before the first seal uses it; passwords sealed under a key lost in a power
    // failure could not be opened again.
    return fsync(fd.get()) == 0;
}

} // namespace

std::filesystem::path CPasswordProtector::DefaultKeyFile()
{
    std::filesystem::path base;
    // Only an absolute XDG_CONFIG_HOME counts; a relative one is passed over and HOME is tried.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && home[0])
        base = std::filesystem::path(home) / ".config";
    else
        base = "/tmp";
    return base / "tarnwick" / "password.key";
}

CPasswordProtector::CPasswordProtector(std::filesystem::path keyFile, CFootprintLog* log)
    : m_keyFile(std::move(keyFile)), m_log(log)
{
    if (sodium_init() < 0)
        DebugOutput("libsodium could not start; passwords cannot be sealed");
}

CPasswordProtector::CPasswordProtector(const Key& key, CFootprintLog* log) : m_log(log), m_key(key)
{
    if (sodium_init() < 0)
        DebugOutput("libsodium could not start; passwords cannot be sealed");
}

// Returns the key, loading it on first use; only create = true may make a new file, and only when
// none exists. A failure is not remembered, so the next call tries again. On success m_nonceKey is
// set too, which Fingerprint relies on.
const CPasswordProtector::Key* CPasswordProtector::GetKey(bool create)
{
    if (!m_key && !m_keyFile.empty()) {
        Key key{};
        if (ReadKeyFile(m_keyFile, key)) {
            m_key = key;
        } else if (create && errno == ENOENT) {
            // O_EXCL: a second program that made the key first wins, and we read its key.
            if (CreateKeyFile(m_keyFile, key) || ReadKeyFile(m_keyFile, key))
                m_key = key;
        }
        // Wipes the stack copy, whether or not it was adopted.
        sodium_memzero(key.data(), key.size());
    }
    if (!m_key)
        return nullptr;
    if (!m_nonceKey) {
        Key nonceKey{};
        // Derives a separate key for hashing, so the sealing key serves one purpose only. Changed
        // derivation inputs would change new nonces, yet old seals would still open because each
        // carries its own nonce.
        crypto_kdf_derive_from_key(nonceKey.data(), nonceKey.size(), 1, "twnonce1", m_key->data());
        m_nonceKey = nonceKey;
    }
    return &*m_key;
}

// Needs a successful GetKey beforehand, as it dereferences m_nonceKey unchecked.
void CPasswordProtector::Fingerprint(const XmlString& password, PasswordFingerprint& out) const
{
    crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(password.data()),
                       password.size() * sizeof(char16_t), m_nonceKey->data(), m_nonceKey->size());
}

std::optional<XmlString> CPasswordProtector::Protect(const XmlString& password)
{
    // A text that did not open is already in stored form; sealing it would wrap one seal in
    // another.
    if (password.empty() || m_unopened.count(password))
        return password;
    const Key* key = GetKey(true);
    if (!key)
        return std::nullopt;
    const auto* plain = reinterpret_cast<const unsigned char*>(password.data());
    const size_t plainSize = password.size() * sizeof(char16_t); // UTF-16LE, exactly as held
    // Nonce, tag and text lie in that order. A password of 4 code units is 8 bytes, so the buffer
    // is 24 + 16 + 8 = 48.
    std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plainSize);
    PasswordFingerprint nonce;
    Fingerprint(password, nonce);
    std::memcpy(sealed.data(), nonce.data(), nonce.size());
    crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES, plain, plainSize, nonce.data(), key->data());
    std::string printable(sodium_base64_ENCODED_LEN(sealed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(printable.data(), printable.size(), sealed.data(), sealed.size(), sodium_base64_VARIANT_ORIGINAL);
    // The encoded length includes a terminating NUL: 48 bytes need 65 characters, cut here to 64.
    // With the mark the stored text has 75 code units.
    printable.resize(std::strlen(printable.c_str()));
    XmlString out(kPrefix);
    out.append(printable.begin(), printable.end());
    return out;
}

const XmlString* CPasswordProtector::StoredForm(const XmlString& password, SealedPassword& cache)
{
    if (password.empty() || m_unopened.count(password))
        return &password;
    if (!cache.text.empty() && GetKey(false)) {
        PasswordFingerprint fingerprint;
        Fingerprint(password, fingerprint);
        if (fingerprint == cache.fingerprint)
            return &cache.text;
        // Either the password changed or the text was sealed with another nonce (its
        // fingerprint then came from that nonce): only opening it tells which.
        std::optional<XmlString> held = OpenSealed(cache.text, nullptr);
        const bool same = held && *held == password;
        if (held)
            sodium_memzero(held->data(), held->size() * sizeof(char16_t));
        if (same) {
            // Adopts the current fingerprint, so the next save matches at once without opening the
            // text.
            cache.fingerprint = fingerprint;
            return &cache.text;
        }
    }
    std::optional<XmlString> sealed = Protect(password);
    if (!sealed)
        return nullptr;
    cache.text = std::move(*sealed);
    // Safe to call here: the password is neither empty nor unopened, so Protect must have obtained
    // the key.
    Fingerprint(password, cache.fingerprint);
    return &cache.text;
}

// Skips the mark by length without comparing it, so callers pass only text known to carry it.
// Gives nullopt for a missing key, bad Base64, a wrong size or a failed authentication.
std::optional<XmlString> CPasswordProtector::OpenSealed(const XmlString& stored, PasswordFingerprint* nonce)
{
    if (stored.size() < kPrefixLength)
        return std::nullopt;
    const Key* key = GetKey(false);
    const std::optional<std::vector<unsigned char>> decoded = DecodeBase64(XmlStringView(stored).substr(kPrefixLength));
    constexpr size_t kOverhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // The clear text must be whole char16_t units: 48 bytes leave 8, hence 4 units, while 47 leave
    // 7 and are refused.
    if (!key || !decoded || decoded->size() < kOverhead || (decoded->size() - kOverhead) % 2 != 0)
        return std::nullopt;
    const std::vector<unsigned char>& sealed = *decoded;
    const size_t sealedSize = sealed.size();
    XmlString password((sealedSize - kOverhead) / 2, u'\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(password.data()),
                                   sealed.data() + crypto_secretbox_NONCEBYTES, sealedSize - crypto_secretbox_NONCEBYTES,
                                   sealed.data(), key->data()) != 0)
        return std::nullopt;
    if (nonce)
        std::memcpy(nonce->data(), sealed.data(), nonce->size());
    return password;
}

XmlString CPasswordProtector::Open(const XmlString& stored, XmlStringView record, SealedPassword* cache)
{
    // Unmarked text is taken as a plain password and leaves the cache alone; StoredForm seals it
    // at the next write.
    if (stored.compare(0, kPrefixLength, kPrefix) != 0)
        return stored;
    PasswordFingerprint nonce;
    if (std::optional<XmlString> password = OpenSealed(stored, &nonce)) {
        // A seal of this program has the fingerprint of its clear text as its nonce.
        if (cache) {
            cache->text = stored;
            cache->fingerprint = nonce;
        }
        return std::move(*password);
    }
    // From now on Protect and StoredForm return this text as it is, so saving under the wrong key
    // does not destroy a value the right key could open.
    m_unopened.insert(stored);
    XmlString line = u"密码无法解开，按原样保留: ";
    line += record;
    DebugOutputF("a stored password of %s does not open with this user's key; kept as stored",
                 EncodeNarrowText(record).c_str());
    if (m_log)
        m_log->WriteLog(line);
    return stored;
}
