#pragma once

// What the stand-in's parts share: the log, the queue of the window's
// thread, text conversions and the COM object base. See standin.cpp for what
// the stand-in is and which documented behaviour it follows.

#include <windows.h>

#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "webview2_stubs.h"

namespace uvo::webview2_standin {

using Microsoft::WRL::ComPtr;
using Json = nlohmann::ordered_json;

// One line of the JSON-lines log: a "seq" number is added first.
void log_line(Json line);

// Runs `task` later, from the message loop of the thread that created the
// environment, as the Runtime raises its events and completions.
void post(std::function<void()> task);

// Where each line of steps.jsonl goes once the web view exists.
void set_step_runner(std::function<void(Json const&)> runner);

[[nodiscard]] std::string utf8(std::wstring_view text);
[[nodiscard]] std::string utf8(LPCWSTR text);
[[nodiscard]] std::wstring wide(std::string_view text);
[[nodiscard]] std::string hresult_text(HRESULT code);

// Counts the objects of each kind alive, for the log line at unload.
void count_object(char const* kind, int delta);
[[nodiscard]] Json live_objects();

// Logs a QueryInterface for an interface the object does not implement.
void log_refused(char const* kind, REFIID iid);

// A COM object implementing `Stub` (a generated stub base, so that every
// method left out answers E_NOTIMPL and is logged). QueryInterface answers
// for the interface and its ancestors; any other IID is logged and refused.
template<typename Stub>
class Object : public Stub {
public:
    explicit Object(char const* kind)
        : m_kind(kind)
    {
        count_object(m_kind, +1);
    }
    virtual ~Object() { count_object(m_kind, -1); }
    Object(Object const&) = delete;
    Object& operator=(Object const&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (Stub::has(iid)) {
            *out = static_cast<Stub*>(this);
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        log_refused(m_kind, iid);
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ULONG const left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

    [[nodiscard]] char const* kind() const { return m_kind; }

private:
    char const* m_kind;
    std::atomic<ULONG> m_references { 1 };
};

// Makes an object with one reference, owned by the returned pointer. Not
// through ComPtr::Attach: mingw-w64's adds a reference of its own.
template<typename T, typename... Args>
ComPtr<T> make(Args&&... args)
{
    ComPtr<T> object;
    *object.GetAddressOf() = new T(std::forward<Args>(args)...);
    return object;
}

// The handlers of one event, in the order they were added; a token is
// never reused. Each keeps the reference add_* took; dropping it logs how
// many references the handler has left, so that a test sees a handler the
// application leaks (it should have none left once it removed or closed).
template<typename Handler>
class Handlers {
public:
    explicit Handlers(char const* event)
        : m_event(event)
    {
    }
    ~Handlers() { clear(); }
    Handlers(Handlers const&) = delete;
    Handlers& operator=(Handlers const&) = delete;

    HRESULT add(Handler* handler, EventRegistrationToken* token)
    {
        if (!handler || !token)
            return E_POINTER;
        token->value = ++s_last_token;
        handler->AddRef();
        m_entries.emplace_back(token->value, handler);
        return S_OK;
    }
    HRESULT remove(EventRegistrationToken token)
    {
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->first == token.value) {
                Handler* const handler = it->second;
                m_entries.erase(it);
                drop(handler);
                break;
            }
        }
        return S_OK;
    }
    void clear()
    {
        auto entries = std::move(m_entries);
        m_entries.clear();
        for (auto const& entry : entries)
            drop(entry.second);
    }
    [[nodiscard]] std::size_t size() const { return m_entries.size(); }

    // Every handler in turn with the same sender and arguments; a handler
    // added or removed meanwhile changes the next raise only.
    template<typename Sender, typename Args>
    void raise(Sender* sender, Args* args)
    {
        std::vector<ComPtr<Handler>> handlers;
        for (auto const& entry : m_entries)
            handlers.emplace_back(entry.second);
        for (auto const& handler : handlers) {
            HRESULT const code = handler->Invoke(sender, args);
            if (FAILED(code))
                log_line({ { "handler_failed", m_event }, { "hresult", hresult_text(code) } });
        }
    }

private:
    void drop(Handler* handler)
    {
        ULONG const left = handler->Release();
        log_line({ { "handler_released", m_event }, { "references_left", left } });
    }

    static inline INT64 s_last_token = 0;
    char const* m_event;
    std::vector<std::pair<INT64, Handler*>> m_entries;
};

}  // namespace uvo::webview2_standin
