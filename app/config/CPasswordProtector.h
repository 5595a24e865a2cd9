#pragma once
// Passwords at rest in Simulator.xml: sealed with libsodium's secretbox under a random
// per-user key, written as a marked printable text. A value without the mark is read as
// the plain password.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>

#include "app/config/ConfigText.h"

class CFootprintLog;

// What a record keeps of its password's stored form: the sealed text as read or last
// written, and a keyed hash of the clear text it holds (never the clear text), so a save
// writes an unchanged password exactly as it was stored, without sealing it again.
using PasswordFingerprint = std::array<uint8_t, 24>; // as long as a seal's nonce
struct SealedPassword {
    XmlString text;
    PasswordFingerprint fingerprint{};
};

class CPasswordProtector {
public:
    static constexpr size_t kKeySize = 32;
    using Key = std::array<uint8_t, kKeySize>;
    // The mark of a sealed value; ASCII.
    static constexpr char16_t kPrefix[] = u"tw-sealed1:";

    // $XDG_CONFIG_HOME/tarnwick/password.key, or ~/.config/tarnwick/password.key.
    static std::filesystem::path DefaultKeyFile();

    // The key file is made (folder 0700, file 0600) when the first password is sealed and
    // never overwritten; log (may be null) hears of values that do not open.
    CPasswordProtector(std::filesystem::path keyFile, CFootprintLog* log);
    // A key held in memory only.
    CPasswordProtector(const Key& key, CFootprintLog* log);

    // The text to store for a password: empty stays empty; nullopt when no key can be had.
    // Sealing is deterministic (the nonce is a keyed hash of the password), so loading and
    // saving again writes the same bytes.
    std::optional<XmlString> Protect(const XmlString& password);
    // The same through a record's cache: the cached text while it still holds password,
    // else a new seal, which refills the cache. Null when no key can be had; the result
    // lives as long as password and cache.
    const XmlString* StoredForm(const XmlString& password, SealedPassword& cache);
    // The password of a stored text. A sealed value that does not open is kept as it
    // stands, written back unchanged, and reported naming record, never the value. A
    // value that opens fills cache (when given).
    XmlString Open(const XmlString& stored, XmlStringView record, SealedPassword* cache = nullptr);

private:
    const Key* GetKey(bool create);
    // The keyed hash that is also the nonce of a seal.
    void Fingerprint(const XmlString& password, PasswordFingerprint& out) const;
    std::optional<XmlString> OpenSealed(const XmlString& stored, PasswordFingerprint* nonce);

    std::filesystem::path m_keyFile;
    CFootprintLog* m_log;
    std::optional<Key> m_key;
    std::optional<Key> m_nonceKey;
    std::set<XmlString> m_unopened;
};
