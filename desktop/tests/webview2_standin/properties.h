#pragma once

// The plain properties of a stand-in object, by name: what its get_X
// answers and, where its interface has a put_X, what the application may
// set there. The generated stubs (make_stubs.py) route every get_X and
// put_X of one argument here; an object declares the properties it has, with
// their values, and overrides only the accessors that do more than keep a
// value. A property it never declared answers E_NOTIMPL and is logged, as
// every method the stand-in leaves out. Text is kept as a std::wstring and
// read as a CoTaskMemAlloc copy, an interface as a ComPtr and read with a new
// reference, anything else as its own type.

#include <windows.h>

#include <wrl/client.h>

#include <any>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace uvo::webview2_standin {

// Logs the call and returns E_NOTIMPL.
HRESULT not_implemented(char const* interface_name, char const* method);
// A copy the caller frees with CoTaskMemFree, as every LPWSTR out-parameter.
[[nodiscard]] LPWSTR co_string(std::wstring_view text);
// Logs an accessor whose type is not the one its property was declared with.
HRESULT property_type_mismatch(char const* interface_name, std::string_view method);

// How a property read or written as T is kept.
template<typename T>
struct PropertyStorage {
    using Type = T;
};
template<>
struct PropertyStorage<LPWSTR> {
    using Type = std::wstring;
};
template<>
struct PropertyStorage<LPCWSTR> {
    using Type = std::wstring;
};
template<typename Interface>
    requires std::is_base_of_v<IUnknown, Interface>
struct PropertyStorage<Interface*> {
    using Type = Microsoft::WRL::ComPtr<Interface>;
};

class Properties {
public:
    // A property and its first value, kept as its storage type (BOOL, not bool).
    struct Declared {
        char const* name;
        std::any value;
    };

    Properties() = default;
    Properties(std::initializer_list<Declared> declared)
    {
        for (auto const& [name, value] : declared)
            m_values[name] = value;
    }

    // The kept value of a declared property.
    template<typename Stored>
    [[nodiscard]] Stored const& value(char const* name) const
    {
        return std::any_cast<Stored const&>(m_values.at(name));
    }
    template<typename Stored>
    void set(char const* name, Stored value)
    {
        m_values[name] = std::move(value);
    }

    template<typename T>
    HRESULT get(char const* interface_name, char const* name, T* out) const
    {
        using Stored = typename PropertyStorage<T>::Type;
        auto const it = m_values.find(name);
        if (it == m_values.end())
            return not_implemented(interface_name, ("get_" + std::string(name)).c_str());
        auto const* stored = std::any_cast<Stored>(&it->second);
        if (!stored)
            return property_type_mismatch(interface_name, "get_" + std::string(name));
        if (!out)
            return E_POINTER;
        if constexpr (std::is_same_v<T, LPWSTR>) {
            *out = co_string(*stored);
        } else if constexpr (std::is_same_v<Stored, Microsoft::WRL::ComPtr<std::remove_pointer_t<T>>>) {
            *out = stored->Get();
            if (*out)
                (*out)->AddRef();
        } else {
            *out = *stored;
        }
        return S_OK;
    }

    template<typename T>
    HRESULT put(char const* interface_name, char const* name, T value)
    {
        using Stored = typename PropertyStorage<T>::Type;
        auto const it = m_values.find(name);
        if (it == m_values.end())
            return not_implemented(interface_name, ("put_" + std::string(name)).c_str());
        if (!std::any_cast<Stored>(&it->second))
            return property_type_mismatch(interface_name, "put_" + std::string(name));
        if constexpr (std::is_same_v<T, LPCWSTR>)
            it->second = Stored(value ? value : L"");
        else
            it->second = Stored(value);
        return S_OK;
    }

private:
    std::map<std::string, std::any, std::less<>> m_values;
};

}  // namespace uvo::webview2_standin
