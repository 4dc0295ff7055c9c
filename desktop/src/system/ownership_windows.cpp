// Who may change a file or a folder, on Windows: its owner and the allowed
// entries of its access list (GetNamedSecurityInfoW). The administrators are
// the three accounts a standard installation under Program Files leaves in
// charge: the Administrators group, SYSTEM and TrustedInstaller. Deny entries
// are not weighed (they can only take rights away), and neither are entries
// that apply only to objects made later inside a folder (INHERIT_ONLY_ACE,
// the "CREATOR OWNER" entry of Program Files among them). A folder's right to
// add a subfolder (FILE_ADD_SUBDIRECTORY, which Authenticated Users hold on
// the drive's root) changes nothing that is already there and is not counted.

#include "ownership_windows.h"
#include "win32_failure.h"

#include <uvo/system/ownership.h>

#include <aclapi.h>
#include <sddl.h>

#include <array>
#include <string>

namespace uvo::system {

namespace {

// The three administrators' SIDs, made once.
class Administrators {
public:
    Administrators()
    {
        DWORD size = sizeof(m_admins);
        m_ok = ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, m_admins, &size) != 0;
        size = sizeof(m_system);
        m_ok = m_ok && ::CreateWellKnownSid(WinLocalSystemSid, nullptr, m_system, &size) != 0;
        m_ok = m_ok && ::ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1851658565-2071446718", &m_installer) != 0;
    }
    ~Administrators()
    {
        if (m_installer != nullptr)
            (void)::LocalFree(m_installer); // nothing to do about a failed free
    }
    Administrators(Administrators const&) = delete;
    Administrators& operator=(Administrators const&) = delete;

    [[nodiscard]] bool ok() const { return m_ok; }
    [[nodiscard]] bool includes(PSID sid) const
    {
        return sid != nullptr && ::IsValidSid(sid) && (::EqualSid(sid, const_cast<BYTE*>(m_admins)) || ::EqualSid(sid, const_cast<BYTE*>(m_system)) || ::EqualSid(sid, m_installer));
    }

private:
    BYTE m_admins[SECURITY_MAX_SID_SIZE] {};
    BYTE m_system[SECURITY_MAX_SID_SIZE] {};
    PSID m_installer { nullptr };
    bool m_ok { false };
};

// Frees what GetNamedSecurityInfoW gave.
class SecurityDescriptor {
public:
    ~SecurityDescriptor()
    {
        if (m_descriptor != nullptr)
            (void)::LocalFree(m_descriptor); // nothing to do about a failed free
    }
    [[nodiscard]] PSECURITY_DESCRIPTOR get() const { return m_descriptor; }
    [[nodiscard]] PSECURITY_DESCRIPTOR* out() { return &m_descriptor; }

private:
    PSECURITY_DESCRIPTOR m_descriptor { nullptr };
};

constexpr ACCESS_MASK kChangesEither = DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;
constexpr ACCESS_MASK kChangesFolder = kChangesEither | FILE_ADD_FILE | FILE_DELETE_CHILD;
constexpr ACCESS_MASK kChangesFile = kChangesEither | FILE_WRITE_DATA | FILE_APPEND_DATA;

}  // namespace

Result<bool> only_administrators_in(PSECURITY_DESCRIPTOR descriptor, bool folder)
{
    static Administrators const administrators;
    if (!administrators.ok())
        return win32_failure("SID des administrateurs", ::GetLastError());
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) == 0)
        return win32_failure("GetSecurityDescriptorOwner", ::GetLastError());
    if (!administrators.includes(owner))
        return false;
    BOOL present = FALSE;
    PACL acl = nullptr;
    if (::GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted) == 0)
        return win32_failure("GetSecurityDescriptorDacl", ::GetLastError());
    if (present == FALSE || acl == nullptr)
        return false; // no access list: everyone may do anything
    ACCESS_MASK const changes = folder ? kChangesFolder : kChangesFile;
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* entry = nullptr;
        if (::GetAce(acl, i, &entry) == 0)
            return win32_failure("GetAce", ::GetLastError());
        auto const* header = static_cast<ACE_HEADER const*>(entry);
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0)
            continue;
        if (header->AceType == ACCESS_DENIED_ACE_TYPE)
            continue; // it only takes rights away
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            return false; // an allowing kind not read here (a callback's, an object's) may allow anything
        auto const* allowed = static_cast<ACCESS_ALLOWED_ACE const*>(entry);
        PSID const sid = const_cast<DWORD*>(&allowed->SidStart);
        if ((allowed->Mask & changes) != 0 && !administrators.includes(sid))
            return false;
    }
    return true;
}

Result<bool> only_administrators_may_change(std::filesystem::path const& path)
{
    std::wstring const name = path.wstring();
    DWORD const attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return win32_failure(path.string(), ::GetLastError());
    SecurityDescriptor descriptor;
    DWORD const status = ::GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                                 nullptr, nullptr, nullptr, nullptr, descriptor.out());
    if (status != ERROR_SUCCESS)
        return win32_failure("GetNamedSecurityInfoW " + path.string(), status);
    auto answer = only_administrators_in(descriptor.get(), (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    if (!answer)
        return std::unexpected(Error::from_text(path.string() + " : " + answer.error().message));
    return answer;
}

}  // namespace uvo::system
