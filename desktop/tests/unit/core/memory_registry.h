#pragma once

// An in-memory registry for the login-item rules: two roots of keys holding
// values, with access denied per root (for writes and deletes, as for a
// non-elevated process under HKEY_LOCAL_MACHINE) and forced failures.

#include <map>
#include <set>
#include <string>
#include <vector>

#include <uvo/core/login_item.h>

namespace uvo::testing {

class MemoryRegistry final : public core::Registry {
public:
    using Values = std::map<std::string, std::vector<std::uint8_t>, std::less<>>;
    using Keys = std::map<std::string, Values, std::less<>>;

    std::map<core::RegistryRoot, Keys> roots;
    std::set<core::RegistryRoot> read_only;  // writes and deletes: access denied
    std::set<std::string> failing;           // "read", "write_string", "write_binary", "delete": fail with Other
    std::vector<std::string> calls;

    void set_string(core::RegistryRoot root, std::string const& key, std::string const& name, std::string_view data)
    {
        roots[root][key][name] = std::vector<std::uint8_t>(data.begin(), data.end());
    }
    void set_binary(core::RegistryRoot root, std::string const& key, std::string const& name, std::vector<std::uint8_t> data)
    {
        roots[root][key][name] = std::move(data);
    }
    void create_key(core::RegistryRoot root, std::string const& key) { (void)roots[root][key]; }
    [[nodiscard]] std::vector<std::uint8_t> const* value(core::RegistryRoot root, std::string_view key, std::string_view name) const
    {
        auto const r = roots.find(root);
        if (r == roots.end())
            return nullptr;
        auto const k = r->second.find(key);
        if (k == r->second.end())
            return nullptr;
        auto const v = k->second.find(name);
        return v == k->second.end() ? nullptr : &v->second;
    }
    [[nodiscard]] std::optional<std::string> string_value(core::RegistryRoot root, std::string_view key, std::string_view name) const
    {
        auto const* data = value(root, key, name);
        if (!data)
            return std::nullopt;
        return std::string(data->begin(), data->end());
    }

    core::RegistryResult<std::vector<std::uint8_t>> read_value(core::RegistryRoot root, std::string_view key, std::string_view name) override
    {
        log("read", root, key);
        if (failing.contains("read"))
            return other();
        auto const* data = value(root, key, name);
        if (!data)
            return missing();
        return *data;
    }
    core::RegistryResult<> write_string(core::RegistryRoot root, std::string_view key, std::string_view name, std::string_view data) override
    {
        log("write_string", root, key);
        if (read_only.contains(root))
            return denied();
        if (failing.contains("write_string"))
            return other();
        set_string(root, std::string(key), std::string(name), data);
        return {};
    }
    core::RegistryResult<> write_binary_existing_key(core::RegistryRoot root, std::string_view key, std::string_view name, std::span<std::uint8_t const> data) override
    {
        log("write_binary", root, key);
        auto& keys = roots[root];
        auto const k = keys.find(key);
        if (k == keys.end())
            return missing();
        if (read_only.contains(root))
            return denied();
        if (failing.contains("write_binary"))
            return other();
        k->second[std::string(name)] = std::vector<std::uint8_t>(data.begin(), data.end());
        return {};
    }
    core::RegistryResult<> delete_value(core::RegistryRoot root, std::string_view key, std::string_view name) override
    {
        log("delete", root, key);
        auto& keys = roots[root];
        auto const k = keys.find(key);
        if (k == keys.end() || !k->second.contains(name))
            return missing();
        if (read_only.contains(root))
            return denied();
        if (failing.contains("delete"))
            return other();
        k->second.erase(k->second.find(name));
        return {};
    }

private:
    void log(std::string_view operation, core::RegistryRoot root, std::string_view key)
    {
        calls.push_back(std::string(operation) + (root == core::RegistryRoot::LocalMachine ? " HKLM " : " HKCU ") + std::string(key));
    }
    static std::unexpected<core::RegistryError> missing() { return std::unexpected(core::RegistryError { core::RegistryFailure::NotFound, "introuvable" }); }
    static std::unexpected<core::RegistryError> denied() { return std::unexpected(core::RegistryError { core::RegistryFailure::AccessDenied, "accès refusé" }); }
    static std::unexpected<core::RegistryError> other() { return std::unexpected(core::RegistryError { core::RegistryFailure::Other, "erreur du registre" }); }
};

}  // namespace uvo::testing
