/*
 * Plays the WebView2 Runtime's side of its COM interfaces for tests: an environment makes
 * controllers, each controller owns a view, and JSON steps make the view act as a page or a
 * browser process would. A step enters through route_step, which picks a controller; the
 * controller handles key steps and passes the rest to its view. The view builds an event's
 * arguments, raises the event, reads the handlers' decision back from those arguments and logs
 * both sides. What completes later goes through post, and the navigation tasks look up their id in
 * m_pending again, since a stop, a new navigation or a close may have come between. Nothing here
 * takes a lock, so API calls, steps, timer ticks and posted tasks have to share one thread with a
 * message loop.
 */
#include "view.h"

#include <algorithm>
#include <array>
#include <cwchar>
#include <cwctype>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include <shlobj.h>

namespace uvo::webview2_standin {

namespace {

// The position in the table is the enum's numeric value: a step's name is looked up and its index
// cast to the status, and error_name goes the other way. "TIMEOUT" stands at index 7 and so means
// status 7. A name put in the middle would shift the meaning of those after it.
constexpr std::array<char const*, 19> kErrorStatusNames {
    "UNKNOWN", "CERTIFICATE_COMMON_NAME_IS_INCORRECT", "CERTIFICATE_EXPIRED", "CLIENT_CERTIFICATE_CONTAINS_ERRORS",
    "CERTIFICATE_REVOKED", "CERTIFICATE_IS_INVALID", "SERVER_UNREACHABLE", "TIMEOUT", "ERROR_HTTP_INVALID_SERVER_RESPONSE",
    "CONNECTION_ABORTED", "CONNECTION_RESET", "DISCONNECTED", "CANNOT_CONNECT", "HOST_NAME_NOT_RESOLVED", "OPERATION_CANCELED",
    "REDIRECT_FAILED", "UNEXPECTED_ERROR", "VALID_AUTHENTICATION_CREDENTIALS_REQUIRED", "VALID_PROXY_AUTHENTICATION_REQUIRED",
};
// This ties the last enum value to the last index, so a name left out or added fails the build.
// Two names in swapped places would still pass, so the order has to be checked by eye.
static_assert(COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED == kErrorStatusNames.size() - 1);

// Indexed by the enum's value like the status names, with ALL at 0. Filters and log lines read it
// through at(), which throws for a context beyond OTHER instead of reading past the end.
constexpr std::array<char const*, 17> kContextNames {
    "ALL", "DOCUMENT", "STYLESHEET", "IMAGE", "MEDIA", "FONT", "SCRIPT", "XML_HTTP_REQUEST", "FETCH", "TEXT_TRACK",
    "EVENT_SOURCE", "WEBSOCKET", "MANIFEST", "SIGNED_EXCHANGE", "PING", "CSP_VIOLATION_REPORT", "OTHER",
};
static_assert(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER == kContextNames.size() - 1);

// The request sources of WebResourceRequested, one bit each.
constexpr std::array<std::pair<char const*, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS>, 3> kSourceNames { {
    { "DOCUMENT", COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT },
    { "SHARED_WORKER", COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SHARED_WORKER },
    { "SERVICE_WORKER", COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER },
} };

// A permission step's "kind" is looked up here and its index cast to the permission kind, and
// request_permission turns the kind back into the same name for its two log lines.
constexpr std::array<char const*, 14> kPermissionNames {
    "UNKNOWN_PERMISSION", "MICROPHONE", "CAMERA", "GEOLOCATION", "NOTIFICATIONS", "OTHER_SENSORS", "CLIPBOARD_READ",
    "MULTIPLE_AUTOMATIC_DOWNLOADS", "FILE_READ_WRITE", "AUTOPLAY", "LOCAL_FONTS", "MIDI_SYSTEM_EXCLUSIVE_MESSAGES",
    "WINDOW_MANAGEMENT", "PERSISTENT_STORAGE",
};
static_assert(COREWEBVIEW2_PERMISSION_KIND_PERSISTENT_STORAGE == kPermissionNames.size() - 1);

// Read through at() with the state a handler left in the arguments, so the order has to follow the
// enum: 0 DEFAULT, 1 ALLOW, 2 DENY. A state beyond these throws.
constexpr std::array<char const*, 3> kPermissionStateNames { "DEFAULT", "ALLOW", "DENY" };

// The index is the failure kind that fail_process gets from a step, and the hang reports use the
// same table for their log lines.
constexpr std::array<char const*, 10> kProcessFailedNames {
    "BROWSER_PROCESS_EXITED", "RENDER_PROCESS_EXITED", "RENDER_PROCESS_UNRESPONSIVE", "FRAME_RENDER_PROCESS_EXITED",
    "UTILITY_PROCESS_EXITED", "SANDBOX_HELPER_PROCESS_EXITED", "GPU_PROCESS_EXITED", "PPAPI_PLUGIN_PROCESS_EXITED",
    "PPAPI_BROKER_PROCESS_EXITED", "UNKNOWN_PROCESS_EXITED",
};
static_assert(COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED == kProcessFailedNames.size() - 1);

// press_key casts the index straight to the key event kind, so KEY_DOWN must stay 0, KEY_UP 1,
// SYSTEM_KEY_DOWN 2 and SYSTEM_KEY_UP 3.
constexpr std::array<char const*, 4> kKeyEventNames { "KEY_DOWN", "KEY_UP", "SYSTEM_KEY_DOWN", "SYSTEM_KEY_UP" };

// The match is exact and minds the case. An unknown name gives nullopt, and so does the empty text
// that a step without the field yields, since no table holds an empty name; the callers log such a
// step as bad instead of falling back to index 0.
template<std::size_t N>
std::optional<int> index_of(std::array<char const*, N> const& names, std::string const& name)
{
    for (std::size_t i = 0; i < N; ++i)
        if (name == names[i])
            return static_cast<int>(i);
    return std::nullopt;
}

std::string error_name(COREWEBVIEW2_WEB_ERROR_STATUS status)
{
    // The cast to an unsigned type makes a negative status a huge index, so the single upper bound
    // below covers both ends. A status outside the table is logged as its number.
    auto const i = static_cast<std::size_t>(status);
    return i < kErrorStatusNames.size() ? kErrorStatusNames[i] : std::to_string(i);
}

// A request's address as the Runtime matches it against the filters and
// gives it to the handler: the scheme and host in lower case, the scheme's
// default port and the fragment left out, an empty path as "/".
std::wstring normalized_uri(std::wstring uri)
{
    // The fragment goes first, so that a slash or question mark inside it is not taken below for
    // the start of the path.
    if (auto const hash = uri.find(L'#'); hash != std::wstring::npos)
        uri.resize(hash);
    auto const scheme_end = uri.find(L"://");
    // An address without "://", such as about:blank, has no host or path to treat and is returned
    // with only its fragment removed.
    if (scheme_end == std::wstring::npos)
        return uri;
    auto const authority = scheme_end + 3;
    // The host ends at the first slash or question mark, because a query may follow the host
    // directly, with no path between them.
    auto path = uri.find_first_of(L"/?", authority);
    if (path == std::wstring::npos)
        path = uri.size();
    // Only the scheme and the host are lowered. Paths and queries may tell upper from lower case,
    // so they keep their letters.
    auto lower = [](std::wstring text) {
        for (auto& c : text)
            c = static_cast<wchar_t>(std::towlower(c));
        return text;
    };
    std::wstring const scheme = lower(uri.substr(0, scheme_end));
    std::wstring host = lower(uri.substr(authority, path - authority));
    // A port is cut only when it is the scheme's own default: 443 goes under https but stays under
    // http. rfind takes the last colon, which is the port's, also when a bracketed IPv6 host has
    // colons of its own.
    if ((scheme == L"https" && host.ends_with(L":443")) || (scheme == L"http" && host.ends_with(L":80")))
        host.resize(host.rfind(L':'));
    std::wstring rest = uri.substr(path);
    // A request has a path even when the address names none. With the scheme HTTPS,
    // "Host:443?q=1#top" first loses "#top", then becomes "host" with the rest "?q=1", and ends as
    // "host/?q=1".
    if (rest.empty() || rest.front() == L'?')
        rest.insert(0, L"/");
    return scheme + L"://" + host + rest;
}

// Where a request comes from, as the filters tell apart.
struct RequestSource {
    // The defaults describe the main document's own request, which is what commit asks for by
    // leaving the source out.
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kind { COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT };
    bool cross_origin_frame { false };  // a frame of another origin than the main frame's
};

// The filters' wildcard match: * any run of characters, ? any one.
bool wildcard_match(std::wstring_view pattern, std::wstring_view text)
{
    // p and t walk the pattern and the text. star remembers where the latest * stood, and resume
    // the place in the text up to which that * has swallowed characters so far.
    std::size_t p = 0, t = 0, star = std::wstring_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == L'*') {
            // The * first stands for nothing: the pattern moves on and the text stays where it is,
            // so the rest of the pattern is tried here before the * takes any character.
            star = p++;
            resume = t;
        } else if (star != std::wstring_view::npos) {
            // On a mismatch the latest * takes one more character and the pattern after it starts
            // again. For "*b" against "aab", b fails at positions 0 and 1, resume grows to 2, and
            // b matches there. Going back to an earlier * is not needed, as the latest one can
            // take up whatever that would have taken.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Once the text is used up, what remains of the pattern may only be stars, each standing for
    // an empty run. "a*" therefore matches "a", while "a?" does not.
    while (p < pattern.size() && pattern[p] == L'*')
        ++p;
    return p == pattern.size();
}

// Each three bytes become four characters of six bits, and a rest of one or two bytes is padded
// with "=". It lets a response body with any bytes, zeros included, go into the JSON log as plain
// text. Empty input gives an empty string.
std::string base64(std::string_view bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size, not i < size - 2, because the size is unsigned and a body shorter
    // than two bytes would wrap to a huge bound.
    for (; i + 2 < bytes.size(); i += 3) {
        // The bytes go through unsigned char first: where char is signed, a byte above 127 would
        // extend its sign into the upper bits, and v >> 18 could pass 63 and read outside the
        // alphabet. "Hi!" is 0x486921, cut into 18, 6, 36 and 33, which gives "SGkh".
        unsigned const v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8)
            | static_cast<unsigned char>(bytes[i + 2]);
        out += { kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63] };
    }
    if (i + 1 == bytes.size()) {
        // One byte left over fills one sextet and two bits of the next, so "H" (0x48) gives
        // indexes 18 and 0 and the text "SA==".
        unsigned const v = static_cast<unsigned char>(bytes[i]) << 16;
        out += { kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '=' };
    } else if (i + 2 == bytes.size()) {
        // Two bytes left over fill two sextets and four bits of a third, so "Hi" gives 18, 6 and
        // 36 and the text "SGk=".
        unsigned const v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += { kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '=' };
    }
    return out;
}

// Counted in bytes. With two bytes a character that is 1,048,576 characters without the
// terminating null, and a string of exactly this size still passes, as the test is for greater.
constexpr std::size_t kNavigateToStringLimit = 2 * 1024 * 1024;

// Turns of the message loop before a script added to every document is in
// place: more than a navigation takes to make its document (three).
constexpr int kScriptAddTurns = 5;

// Runs `task` after `turns` turns of the message loop.
void post_later(int turns, std::function<void()> task)
{
    // Even a count of zero or less goes through post once, so the task never runs inside the
    // caller.
    if (turns <= 1) {
        post(std::move(task));
        return;
    }
    // Each turn posts the next with the count one lower, handing the task along by move, which is
    // why the lambda is mutable. Starting from 5, four links run first and the fifth post is the
    // task itself.
    post([turns, task = std::move(task)]() mutable { post_later(turns - 1, std::move(task)); });
}

// Makes the enclosing method return E_POINTER for a null out parameter. It expands to an if
// without braces whose return is ended by the caller's semicolon, so it has to stand as a
// statement of its own, before the pointer is written through.
#define STANDIN_OUT(pointer) \
    if (!(pointer))          \
    return E_POINTER

// ---- Event arguments ------------------------------------------------------
//
// Each declares its properties (properties.h): the generated stub answers
// their accessors, and the event's outcome is read back from them.

class NavigationStartingArgs final : public Object<StubICoreWebView2NavigationStartingEventArgs> {
public:
    NavigationStartingArgs(std::wstring uri, bool user, bool redirected, UINT64 id)
        : Object("NavigationStartingEventArgs")
    {
        // The flags are converted to BOOL because the accessors and value<BOOL> deal in that type,
        // not in the C++ bool. Cancel starts FALSE and is the one property here that carries the
        // handlers' answer.
        m_properties = { { "Uri", std::move(uri) }, { "IsUserInitiated", BOOL(user) }, { "IsRedirected", BOOL(redirected) },
            { "Cancel", BOOL(FALSE) }, { "NavigationId", id } };
    }
    // Read by run_leg as soon as the handlers have returned. These arguments offer no deferral, so
    // a handler has to decide before it returns.
    [[nodiscard]] bool cancelled() const { return m_properties.value<BOOL>("Cancel"); }
};

// IsErrorPage can be a constant FALSE because commit finishes the Runtime's own error page on a
// path that never raises ContentLoading.
class ContentLoadingArgs final : public Object<StubICoreWebView2ContentLoadingEventArgs> {
public:
    explicit ContentLoadingArgs(UINT64 id)
        : Object("ContentLoadingEventArgs")
    {
        m_properties = { { "IsErrorPage", BOOL(FALSE) }, { "NavigationId", id } };
    }
};

// `http_status` is the answer's, 0 when none came.
class NavigationCompletedArgs final : public Object<StubICoreWebView2NavigationCompletedEventArgs2> {
public:
    // Takes the verdict as given: complete works out `success` from the two codes, so that the
    // property and the log line cannot disagree.
    NavigationCompletedArgs(UINT64 id, COREWEBVIEW2_WEB_ERROR_STATUS status, int http_status, bool success)
        : Object("NavigationCompletedEventArgs")
    {
        m_properties = { { "IsSuccess", BOOL(success) }, { "WebErrorStatus", status }, { "NavigationId", id },
            { "HttpStatusCode", http_status } };
    }
};

class WebResourceRequest final : public Object<StubICoreWebView2WebResourceRequest> {
public:
    // Wraps one address that request_resource has already normalized, so a handler comparing the
    // Uri property sees the same text that the filters were matched against.
    explicit WebResourceRequest(std::wstring uri)
        : Object("WebResourceRequest")
    {
        // A GET has no body.
        m_properties = { { "Uri", std::move(uri) }, { "Method", std::wstring(L"GET") }, { "Content", ComPtr<IStream>() } };
    }
};

class WebResourceResponse final : public Object<StubICoreWebView2WebResourceResponse> {
public:
    // `content` may be null for a response without a body. The ComPtr made from it holds a
    // reference, so the stream lasts as long as the response, even when the application lets go of
    // its own at once.
    WebResourceResponse(IStream* content, int status, std::wstring reason, std::wstring headers)
        : Object("WebResourceResponse")
        , m_headers(std::move(headers))
    {
        m_properties = { { "Content", ComPtr<IStream>(content) }, { "StatusCode", status }, { "ReasonPhrase", std::move(reason) } };
    }

    // What the page gets, for the log: the body is read to its end.
    [[nodiscard]] Json describe() const
    {
        std::string body;
        // A null stream counts as an empty body and is logged with size 0.
        if (auto const& content = m_properties.value<ComPtr<IStream>>("Content")) {
            char buffer[4096];
            ULONG got = 0;
            // The stream is read from where it stands and is not rewound, neither before nor
            // after. Reading uses it up, so describing the same response again would log an empty
            // body. A Read that fails ends the body like one that returns no bytes.
            while (SUCCEEDED(content->Read(buffer, sizeof buffer, &got)) && got > 0)
                body.append(buffer, got);
        }
        // The size is logged beside the base64 text, so a test can check the length without
        // decoding the body.
        return { { "status", m_properties.value<int>("StatusCode") }, { "reason", utf8(m_properties.value<std::wstring>("ReasonPhrase")) },
            { "headers", utf8(m_headers) }, { "body_size", body.size() }, { "body_base64", base64(body) } };
    }

private:
    std::wstring m_headers;
};

class WebResourceRequestedArgs final : public Object<StubICoreWebView2WebResourceRequestedEventArgs2> {
public:
    WebResourceRequestedArgs(std::wstring uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source)
        : Object("WebResourceRequestedEventArgs")
    {
        // The objects are stored under their interface types, the same types put_response asks for
        // when it reads Response back. Response starts null, which later means that no handler
        // answered.
        m_properties = { { "Request", ComPtr<ICoreWebView2WebResourceRequest>(make<WebResourceRequest>(std::move(uri)).Get()) },
            { "Response", ComPtr<ICoreWebView2WebResourceResponse>() }, { "ResourceContext", context }, { "RequestedSourceKind", source } };
    }
    // The response a handler put, when it is one of ours.
    [[nodiscard]] WebResourceResponse const* response() const { return dynamic_cast<WebResourceResponse const*>(put_response()); }
    // Set against response(), this tells a missing answer from one that is an object of some other
    // implementation: the cast gives null for both, and only here does the difference show.
    [[nodiscard]] bool has_response() const { return put_response() != nullptr; }

private:
    // The pointer is borrowed from the property, so it is good only while these arguments live and
    // the property is not replaced.
    [[nodiscard]] ICoreWebView2WebResourceResponse* put_response() const
    {
        return m_properties.value<ComPtr<ICoreWebView2WebResourceResponse>>("Response").Get();
    }
};

// A deferral: the event's outcome is read when it completes (at once when
// nobody took one).
class Deferral final : public Object<StubICoreWebView2Deferral> {
public:
    // `done` takes one count off the event's open deferrals. It runs from Complete alone: letting
    // go of a deferral without completing it does not settle the event.
    explicit Deferral(std::function<void()> done)
        : Object("Deferral")
        , m_done(std::move(done))
    {
    }
    HRESULT STDMETHODCALLTYPE Complete() override
    {
        log_line({ { "call", "ICoreWebView2Deferral.Complete" } });
        // The function is gone after the first Complete, so a second one gets an error instead of
        // counting down twice.
        if (!m_done)
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        // Taken out of the member before it runs: a Complete called again from inside the outcome
        // then finds nothing to do, and the closure stays alive on the stack while the outcome
        // lets go of other objects.
        auto done = std::move(m_done);
        m_done = nullptr;
        done();
        return S_OK;
    }

private:
    std::function<void()> m_done;
};

// Runs `outcome` once the handlers returned and every deferral taken
// completed.
class Deferrals {
public:
    explicit Deferrals(std::function<void()> outcome)
        : m_outcome(std::make_shared<Pending>(std::move(outcome)))
    {
    }
    // Gives the caller a new deferral with its reference and adds one to the open count. The
    // deferral shares the Pending state, not this object, so it can complete when the event's
    // arguments are already gone.
    HRESULT take(ICoreWebView2Deferral** out)
    {
        if (!out)
            return E_POINTER;
        // Counted before the deferral is handed out. One taken after the outcome has run raises
        // the count again, but its completion does nothing, since `run` is empty by then.
        ++m_outcome->open;
        auto pending = m_outcome;
        auto deferral = make<Deferral>([pending] { pending->close(); });
        *out = deferral.Detach();
        return S_OK;
    }
    // The handlers have all returned.
    void handlers_done() { m_outcome->close(); }

private:
    // The count starts at 1 for the handlers themselves. A handler that takes a deferral and
    // completes it before returning moves it from 1 to 2 and back to 1, so the outcome still waits
    // for handlers_done to bring it to 0.
    struct Pending {
        explicit Pending(std::function<void()> outcome)
            : run(std::move(outcome))
        {
        }
        void close()
        {
            // Whoever brings the count to zero runs the outcome, be it handlers_done when no
            // deferral is open, or the last Complete.
            if (--open == 0 && run) {
                // Moved into a local before the call, because the outcome releases the event's
                // arguments and may free what holds this state. Emptying `run` also keeps a nested
                // close from running it again.
                auto once = std::move(run);
                run = nullptr;
                once();
            }
        }
        std::function<void()> run;
        int open { 1 };  // the handlers' own turn
    };
    std::shared_ptr<Pending> m_outcome;
};

// window.open's features, as the page gave them: a position when it gave
// "left" or "top", a size when it gave "width" or "height".
class WindowFeatures final : public Object<StubICoreWebView2WindowFeatures> {
public:
    explicit WindowFeatures(Json const& features)
        : Object("WindowFeatures")
    {
        // A side the page did not give reads as 0. With only "width": 400 the result is HasSize
        // TRUE, Width 400, Height 0 and HasPosition FALSE, so the Has flags are what tells a given
        // 0 from a missing value.
        auto side = [&](char const* name) { return features.value(name, 0u); };
        m_properties = { { "HasPosition", BOOL(features.contains("left") || features.contains("top")) },
            { "HasSize", BOOL(features.contains("width") || features.contains("height")) }, { "Left", UINT32(side("left")) },
            { "Top", UINT32(side("top")) }, { "Width", UINT32(side("width")) }, { "Height", UINT32(side("height")) },
            { "ShouldDisplayMenuBar", BOOL(TRUE) }, { "ShouldDisplayStatus", BOOL(TRUE) }, { "ShouldDisplayToolbar", BOOL(TRUE) },
            { "ShouldDisplayScrollBars", BOOL(TRUE) } };
    }
};

class NewWindowRequestedArgs final : public Object<StubICoreWebView2NewWindowRequestedEventArgs> {
public:
    // `accept` says whether a view may be the new window (S_OK) or why not;
    // `outcome` runs once the handlers returned and every deferral completed.
    NewWindowRequestedArgs(std::wstring uri, bool user, Json const& features, std::function<HRESULT(ICoreWebView2*)> accept,
        std::function<void()> outcome)
        : Object("NewWindowRequestedEventArgs")
        , m_accept(std::move(accept))
        , m_deferrals(std::move(outcome))
    {
        // NewWindow and Handled carry the handlers' answer: both untouched means the application
        // did not deal with the request at all.
        m_properties = { { "Uri", std::move(uri) }, { "NewWindow", ComPtr<ICoreWebView2>() }, { "Handled", BOOL(FALSE) },
            { "IsUserInitiated", BOOL(user) },
            { "WindowFeatures", ComPtr<ICoreWebView2WindowFeatures>(make<WindowFeatures>(features).Get()) } };
    }
    // The view is checked the moment it is put, so the handler gets the refusal as the result of
    // its own call. Putting null skips the check and takes back a view put earlier.
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* view) override
    {
        log_line({ { "call", "ICoreWebView2NewWindowRequestedEventArgs.put_NewWindow" }, { "view", view != nullptr } });
        // Tested before m_accept is used, because settle empties that function and calling an
        // empty std::function throws.
        if (m_settled) {
            log_line({ { "refused", "put_NewWindow" }, { "why", "the request is already settled" } });
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        }
        if (view) {
            // A refused view is not stored, so one accepted earlier stays in place.
            if (HRESULT const accepted = m_accept(view); FAILED(accepted))
                return accepted;
        }
        m_properties.set("NewWindow", ComPtr<ICoreWebView2>(view));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override { return m_deferrals.take(deferral); }
    void handlers_done() { m_deferrals.handlers_done(); }
    // Called at the start of the outcome. From then on the new window cannot change, even if the
    // application kept these arguments, and dropping m_accept lets go of the reference to the
    // opener that it captured.
    void settle()
    {
        m_settled = true;
        m_accept = nullptr;
    }
    [[nodiscard]] bool handled() const { return m_properties.value<BOOL>("Handled"); }
    [[nodiscard]] ComPtr<ICoreWebView2> const& new_window() const { return m_properties.value<ComPtr<ICoreWebView2>>("NewWindow"); }

private:
    std::function<HRESULT(ICoreWebView2*)> m_accept;
    bool m_settled { false };
    Deferrals m_deferrals;
};

class PermissionRequestedArgs final : public Object<StubICoreWebView2PermissionRequestedEventArgs3> {
public:
    // `outcome` is kept by the deferrals and runs when the last of them is done, which may be long
    // after the raise returned. It therefore reads the answer from the properties at that time.
    PermissionRequestedArgs(std::wstring uri, COREWEBVIEW2_PERMISSION_KIND kind, bool user, std::function<void()> outcome)
        : Object("PermissionRequestedEventArgs")
        , m_deferrals(std::move(outcome))
    {
        m_properties = { { "Uri", std::move(uri) }, { "PermissionKind", kind }, { "IsUserInitiated", BOOL(user) },
            { "State", COREWEBVIEW2_PERMISSION_STATE_DEFAULT }, { "Handled", BOOL(FALSE) }, { "SavesInProfile", BOOL(TRUE) } };
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override { return m_deferrals.take(deferral); }
    void handlers_done() { m_deferrals.handlers_done(); }
    [[nodiscard]] Json describe() const
    {
        // Gives the part of the log line that the handlers decided. request_permission copies
        // these fields into its own reply, next to the address and the kind.
        auto const state = m_properties.value<COREWEBVIEW2_PERMISSION_STATE>("State");
        return { { "state", kPermissionStateNames.at(static_cast<std::size_t>(state)) }, { "handled", m_properties.value<BOOL>("Handled") != FALSE },
            { "saves_in_profile", m_properties.value<BOOL>("SavesInProfile") != FALSE } };
    }

private:
    Deferrals m_deferrals;
};

// One download as the application sees it. start_download makes it and holds it in the view's
// list, the outcome of DownloadStarting sets its path, and finish moves it to its end state and
// raises StateChanged.
class DownloadOperation final : public Object<StubICoreWebView2DownloadOperation> {
public:
    DownloadOperation(std::wstring uri, std::wstring mime, std::wstring disposition, INT64 size)
        : Object("DownloadOperation")
    {
        // The total is known from the start, while BytesReceived stays 0 until finish, so no
        // progress is shown in between. The sizes are stored as INT64, the type finish asks for
        // when it copies one to the other.
        m_properties = { { "Uri", std::move(uri) }, { "MimeType", std::move(mime) }, { "ContentDisposition", std::move(disposition) },
            { "TotalBytesToReceive", size }, { "BytesReceived", INT64(0) }, { "ResultFilePath", std::wstring() },
            { "State", COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS }, { "InterruptReason", COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE } };
    }
    HRESULT STDMETHODCALLTYPE Cancel() override
    {
        log_line({ { "call", "ICoreWebView2DownloadOperation.Cancel" } });
        // Cancelling a download that has already ended changes nothing and raises no event, but
        // the call still returns S_OK and is logged.
        if (m_properties.value<COREWEBVIEW2_DOWNLOAD_STATE>("State") == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS)
            finish(COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* handler, EventRegistrationToken* token) override
    {
        return m_state_changed.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken token) override { return m_state_changed.remove(token); }

    // Called with the path the handlers settled on, before the end of the download is posted, so
    // the StateChanged handlers and the log see the final place.
    void set_path(std::wstring path) { m_properties.set("ResultFilePath", std::move(path)); }
    // The download ends; the file at the result path holds `bytes` when it completed.
    void finish(COREWEBVIEW2_DOWNLOAD_STATE state, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason)
    {
        // The properties are set before the event is raised, because StateChanged carries no
        // arguments and its handlers ask the operation itself for the state and the reason.
        m_properties.set("State", state);
        m_properties.set("InterruptReason", reason);
        if (state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED)
            m_properties.set("BytesReceived", m_properties.value<INT64>("TotalBytesToReceive"));
        log_line({ { "event", "DownloadStateChanged" }, { "path", utf8(m_properties.value<std::wstring>("ResultFilePath")) },
            { "state", state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED ? "COMPLETED" : "INTERRUPTED" }, { "reason", static_cast<int>(reason) } });
        // The event's second argument is null, as this event has no data of its own.
        m_state_changed.raise(static_cast<ICoreWebView2DownloadOperation*>(this), static_cast<IUnknown*>(nullptr));
    }

private:
    Handlers<ICoreWebView2StateChangedEventHandler> m_state_changed { "DownloadStateChanged" };
};

class DownloadStartingArgs final : public Object<StubICoreWebView2DownloadStartingEventArgs> {
public:
    // Shares the operation with start_download, so what a handler reads or subscribes to through
    // DownloadOperation is the same object that finish later works on.
    DownloadStartingArgs(ComPtr<DownloadOperation> operation, std::wstring path, std::function<void()> outcome)
        : Object("DownloadStartingEventArgs")
        , m_deferrals(std::move(outcome))
    {
        m_properties = { { "DownloadOperation", ComPtr<ICoreWebView2DownloadOperation>(operation.Get()) }, { "Cancel", BOOL(FALSE) },
            { "ResultFilePath", std::move(path) }, { "Handled", BOOL(FALSE) } };
    }
    HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) override
    {
        // A null path is turned away before it reaches the property, so ResultFilePath keeps the
        // default place and path() still has a string to give.
        return path ? m_properties.put("ICoreWebView2DownloadStartingEventArgs", "ResultFilePath", path) : E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override { return m_deferrals.take(deferral); }
    void handlers_done() { m_deferrals.handlers_done(); }
    [[nodiscard]] bool cancelled() const { return m_properties.value<BOOL>("Cancel"); }
    [[nodiscard]] std::wstring const& path() const { return m_properties.value<std::wstring>("ResultFilePath"); }
    [[nodiscard]] bool handled() const { return m_properties.value<BOOL>("Handled"); }

private:
    Deferrals m_deferrals;
};

class ProcessFailedArgs final : public Object<StubICoreWebView2ProcessFailedEventArgs2> {
public:
    // A process that does not answer is still running: its exit code is
    // STILL_ACTIVE.
    explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
        : Object("ProcessFailedEventArgs")
    {
        // Reason and exit code go together: a process that hangs gives UNRESPONSIVE with
        // STILL_ACTIVE, and the other kinds give CRASHED with exit code 1.
        bool const hangs = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
        m_properties = { { "ProcessFailedKind", kind },
            { "Reason", hangs ? COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE : COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED },
            { "ExitCode", hangs ? static_cast<int>(STILL_ACTIVE) : 1 } };
    }
};

class AcceleratorKeyPressedArgs final : public Object<StubICoreWebView2AcceleratorKeyPressedEventArgs2> {
public:
    // A repeat of a held key has the previous-state bit (30) of its
    // message's lParam set, which PhysicalKeyStatus gives as WasKeyDown.
    // So does Alt held have its context bit (29) set.
    AcceleratorKeyPressedArgs(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT key, bool repeat, bool alt)
        : Object("AcceleratorKeyPressedEventArgs")
    {
        // The mapping follows the active keyboard layout, so the scan code of a given key may
        // differ from one machine to another.
        UINT const scan_code = ::MapVirtualKeyW(key, MAPVK_VK_TO_VSC);
        // Laid out like the lParam of a key message: repeat count 1 in the low word and the scan
        // code from bit 16 up. With scan code 0x10 a plain press gives 0x00100001, one with Alt
        // held 0x20100001, and a repeat without Alt 0x40100001.
        INT const lparam = 1 | static_cast<INT>(scan_code << 16) | (alt ? 1 << 29 : 0) | (repeat ? 1 << 30 : 0);
        m_properties = { { "KeyEventKind", kind }, { "VirtualKey", key }, { "KeyEventLParam", lparam },
            { "PhysicalKeyStatus", COREWEBVIEW2_PHYSICAL_KEY_STATUS { 1, scan_code, FALSE, FALSE, BOOL(repeat), FALSE } },
            { "Handled", BOOL(FALSE) }, { "IsBrowserAcceleratorKeyEnabled", BOOL(TRUE) } };
    }
    // For the key of the step this is logged as the reply. Accelerator keys have no deferral here,
    // so the answer counts as it stands when the handlers return.
    [[nodiscard]] bool handled() const { return m_properties.value<BOOL>("Handled"); }
};

// What the application does with a notification shows only in the log: its Report calls each write
// a line and always succeed.
class PageNotification final : public Object<StubICoreWebView2Notification> {
public:
    PageNotification(std::wstring title, std::wstring body, std::wstring tag)
        : Object("Notification")
    {
        m_properties = { { "Title", std::move(title) }, { "Body", std::move(body) }, { "Tag", std::move(tag) } };
    }
    HRESULT STDMETHODCALLTYPE ReportShown() override { return report("ReportShown"); }
    HRESULT STDMETHODCALLTYPE ReportClicked() override { return report("ReportClicked"); }
    HRESULT STDMETHODCALLTYPE ReportClosed() override { return report("ReportClosed"); }
    HRESULT STDMETHODCALLTYPE add_CloseRequested(ICoreWebView2NotificationCloseRequestedEventHandler* handler, EventRegistrationToken* token) override
    {
        return m_close_requested.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_CloseRequested(EventRegistrationToken token) override { return m_close_requested.remove(token); }

private:
    // Shared by the three Report methods. The title goes with the call so that the lines of
    // several notifications can be told apart.
    HRESULT report(char const* what)
    {
        log_line({ { "call", std::string("ICoreWebView2Notification.") + what }, { "title", utf8(m_properties.value<std::wstring>("Title")) } });
        return S_OK;
    }

    Handlers<ICoreWebView2NotificationCloseRequestedEventHandler> m_close_requested { "NotificationCloseRequested" };
};

class NotificationReceivedArgs final : public Object<StubICoreWebView2NotificationReceivedEventArgs> {
public:
    NotificationReceivedArgs(std::wstring origin, ComPtr<PageNotification> notification, std::function<void()> outcome)
        : Object("NotificationReceivedEventArgs")
        , m_deferrals(std::move(outcome))
    {
        // The notification is stored as its interface, so the handler may keep it and go on
        // reporting after these arguments are gone.
        m_properties = { { "SenderOrigin", std::move(origin) }, { "Notification", ComPtr<ICoreWebView2Notification>(notification.Get()) },
            { "Handled", BOOL(FALSE) } };
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override { return m_deferrals.take(deferral); }
    void handlers_done() { m_deferrals.handlers_done(); }
    [[nodiscard]] bool handled() const { return m_properties.value<BOOL>("Handled"); }

private:
    Deferrals m_deferrals;
};

// ---- Settings -------------------------------------------------------------

class Settings final : public Object<StubICoreWebView2Settings9> {
public:
    Settings()
        : Object("Settings")
    {
    }

// Writes the getter and setter of one setting. The name is turned into text as the key of m_flags,
// and `initial` is returned until the first put. A put stores the value and logs it; of these
// settings the view itself consults AreDevToolsEnabled, for OpenDevToolsWindow.
#define STANDIN_BOOL_SETTING(Name, initial)                                   \
    HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override               \
    {                                                                         \
        STANDIN_OUT(value);                                                   \
        *value = flag(#Name, initial);                                        \
        return S_OK;                                                          \
    }                                                                         \
    HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override                \
    {                                                                         \
        m_flags[#Name] = value;                                               \
        log_line({ { "call", "ICoreWebView2Settings.put_" #Name }, { "value", value != FALSE } }); \
        return S_OK;                                                          \
    }
    // The documented defaults.
    STANDIN_BOOL_SETTING(IsScriptEnabled, TRUE)
    STANDIN_BOOL_SETTING(IsWebMessageEnabled, TRUE)
    STANDIN_BOOL_SETTING(AreDefaultScriptDialogsEnabled, TRUE)
    STANDIN_BOOL_SETTING(IsStatusBarEnabled, TRUE)
    STANDIN_BOOL_SETTING(AreDevToolsEnabled, TRUE)
    STANDIN_BOOL_SETTING(AreDefaultContextMenusEnabled, TRUE)
    STANDIN_BOOL_SETTING(AreHostObjectsAllowed, TRUE)
    STANDIN_BOOL_SETTING(IsZoomControlEnabled, TRUE)
    STANDIN_BOOL_SETTING(IsBuiltInErrorPageEnabled, TRUE)
    STANDIN_BOOL_SETTING(AreBrowserAcceleratorKeysEnabled, TRUE)
    STANDIN_BOOL_SETTING(IsPasswordAutosaveEnabled, FALSE)
    STANDIN_BOOL_SETTING(IsGeneralAutofillEnabled, TRUE)
    STANDIN_BOOL_SETTING(IsPinchZoomEnabled, TRUE)
    STANDIN_BOOL_SETTING(IsSwipeNavigationEnabled, TRUE)
    STANDIN_BOOL_SETTING(IsReputationCheckingRequired, TRUE)
    STANDIN_BOOL_SETTING(IsNonClientRegionSupportEnabled, FALSE)
#undef STANDIN_BOOL_SETTING

    [[nodiscard]] bool enabled(char const* name, BOOL initial) const { return flag(name, initial) != FALSE; }

private:
    // The map holds only what was put, so the default comes from the caller. A call of enabled()
    // must pass the same default as that setting's macro line, or the view and the getter would
    // disagree until the first put.
    [[nodiscard]] BOOL flag(char const* name, BOOL initial) const
    {
        auto const it = m_flags.find(name);
        return it == m_flags.end() ? initial : it->second;
    }

    std::map<std::string, BOOL> m_flags;
};

// ---- The web view ---------------------------------------------------------

class Environment;

class View final : public Object<StubICoreWebView2_29> {
public:
    // The view starts with number 0 and no handlers; the controller gives it its number right
    // after making it.
    explicit View(ComPtr<ICoreWebView2Environment> environment)
        : Object("CoreWebView2")
        , m_settings(make<Settings>())
    {
        // The Settings property and m_settings are one object, so what the application puts
        // through the interface is what the view reads. The view also holds a reference to its
        // environment, which accept_new_window later compares by pointer.
        m_properties = { { "Environment", std::move(environment) }, { "Settings", ComPtr<ICoreWebView2Settings>(m_settings.Get()) } };
    }

    // The controller closed: every handler is released, calls fail.
    void close()
    {
        // Set before the rest, so that end_hang below drops the held script handlers instead of
        // completing them, and navigation tasks already posted find the view closed and do
        // nothing.
        m_closed = true;
        // Handlers may hold references back to the view or to the window that owns it. Letting
        // them go here breaks such cycles, which would otherwise keep both alive.
        m_navigation_starting.clear();
        m_content_loading.clear();
        m_navigation_completed.clear();
        m_new_window.clear();
        m_resource_requested.clear();
        m_permission_requested.clear();
        m_process_failed.clear();
        m_download_starting.clear();
        m_notification_received.clear();
        m_window_close_requested.clear();
        m_title_changed.clear();
        m_downloads.clear();
        // Also stops the hang timer and takes this view out of s_hanging_views. That map holds
        // plain pointers, so the view must not be freed while it is still listed.
        end_hang("closed");
    }

    // The controller's number, in the order the controllers were made.
    void set_number(int number) { m_number = number; }
    // The number appears in the log and in a step's "view". It is what open_from receives as the
    // opener, so it has to be nonzero for is_new_window to work.
    [[nodiscard]] int number() const { return m_number; }
    // Set as the new window of another view's request.
    [[nodiscard]] bool is_new_window() const { return m_opener != 0; }

    // Turns one JSON step into an action of the page, the server or the browser process. Names are
    // checked before anything starts, so a step with an unknown name leaves only a bad_step line
    // and raises no event.
    void run_step(Json const& step)
    {
        std::string const kind = step.value("step", "");
        std::wstring const uri = wide(step.value("uri", ""));
        if (kind == "navigate") {
            Navigation plan;
            // The step's own address is the first leg and each redirect adds one, so two redirects
            // make three legs and three NavigationStarting events.
            plan.legs = { uri };
            for (auto const& next : step.value("redirects", Json::array()))
                plan.legs.push_back(wide(next.get<std::string>()));
            plan.user = step.value("user", false);
            auto const status_of = [&](char const* field) { return index_of(kErrorStatusNames, step.value(field, "")); };
            // A misspelt status would otherwise act as if the field were missing, and the
            // navigation would succeed. That is why a field that is present but unknown stops the
            // step.
            if ((step.contains("error") && !status_of("error")) || (step.contains("stopped_as") && !status_of("stopped_as"))) {
                log_line({ { "bad_step", step }, { "why", "unknown error status" } });
                return;
            }
            if (step.contains("error"))
                plan.error = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(*status_of("error"));
            if (step.contains("stopped_as"))
                plan.stopped_as = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(*status_of("stopped_as"));
            plan.answered = step.value("answered", true);
            plan.http_status = step.value("http_status", 200);
            plan.finishes = step.value("finishes", true);
            if (step.contains("download")) {
                // The download's facts are copied with the step's own address added, because
                // start_download reads everything, the "uri" included, from one object.
                plan.download = step["download"];
                (*plan.download)["uri"] = step.value("uri", "");
            }
            start_navigation(std::move(plan));
        } else if (kind == "stop") {
            // This is the page stopping its own load, so the status is fixed here and a
            // navigation's stopped_as is not consulted.
            stop_all(COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, false);
        } else if (kind == "new_window") {
            request_new_window(uri, step.value("user", true), step.value("features", Json::object()));
        } else if (kind == "close") {
            request_close();
        } else if (kind == "title") {
            set_title(wide(step.value("title", "")));
        } else if (kind == "request") {
            // A request step without a context counts as a document request, but a context that is
            // given and unknown is an error.
            auto const context = index_of(kContextNames, step.value("context", "DOCUMENT"));
            if (!context) {
                log_line({ { "bad_step", step }, { "why", "unknown resource context" } });
                return;
            }
            std::string const source_name = step.value("source", "DOCUMENT");
            // The names are compared as std::string, since comparing two char pointers would
            // compare addresses.
            auto const source = std::ranges::find(kSourceNames, source_name, [](auto const& entry) { return std::string(entry.first); });
            if (source == kSourceNames.end()) {
                log_line({ { "bad_step", step }, { "why", "unknown request source" } });
                return;
            }
            // Needed only as the out parameter. request_resource has already logged the response
            // when it returns, so the arguments are dropped after the step.
            ComPtr<WebResourceRequestedArgs> args;
            if (!request_resource(uri, static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(*context), args,
                    { source->second, step.value("cross_origin_frame", false) }))
                log_line({ { "not_filtered", utf8(uri) } });
        } else if (kind == "permission") {
            auto const permission = index_of(kPermissionNames, step.value("kind", ""));
            if (!permission) {
                log_line({ { "bad_step", step }, { "why", "unknown permission kind" } });
                return;
            }
            // Without an address the permission is asked by the document now shown.
            request_permission(uri.empty() ? m_source : uri, static_cast<COREWEBVIEW2_PERMISSION_KIND>(*permission), step.value("user", true));
        } else if (kind == "download") {
            start_download(step);
        } else if (kind == "process_failed") {
            auto const failure = index_of(kProcessFailedNames, step.value("kind", ""));
            if (!failure) {
                log_line({ { "bad_step", step }, { "why", "unknown process failure" } });
                return;
            }
            fail_process(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(*failure));
        } else if (kind == "hang") {
            // By default three reports, 200 ms apart. The page stays hung after the last one,
            // until an "answer" step, Navigate, Reload, a new hang or closing ends it.
            start_hang(step.value("reports", 3), step.value("every_ms", 200));
        } else if (kind == "answer") {
            end_hang("the page answers");
        } else if (kind == "notification") {
            show_notification(step);
        } else {
            log_line({ { "bad_step", step }, { "why", "unknown step" } });
        }
    }

    // ICoreWebView2
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override
    {
        // The address goes out as a new string that the caller owns and frees, as is the rule for
        // strings returned by COM methods.
        STANDIN_OUT(uri);
        *uri = co_string(m_source);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override
    {
        // Logged before the checks, so a call that is refused shows in the log as well.
        log_line({ { "call", "ICoreWebView2.Navigate" }, { "uri", utf8(uri) } });
        if (m_closed)
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        if (!uri)
            return E_INVALIDARG;
        // A new load replaces the hung page. The scripts it held are posted first and so complete
        // before the new navigation's first event.
        end_hang("navigate");
        start_navigation(api_navigation(uri));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override
    {
        log_line({ { "call", "ICoreWebView2.NavigateToString" }, { "html", utf8(html) } });
        if (m_closed)
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        if (!html)
            return E_INVALIDARG;
        // At most 2 MB, here the string as given (two bytes a character).
        if (std::wcslen(html) * sizeof(wchar_t) > kNavigateToStringLimit) {
            // A refused document leaves the current page and any navigation under way untouched.
            log_line({ { "refused", "ICoreWebView2.NavigateToString" }, { "why", "larger than 2 MB" } });
            return E_INVALIDARG;
        }
        // The text itself is only logged. The navigation goes to about:blank, which is then also
        // what Source gives and what the filters are matched against.
        start_navigation(api_navigation(L"about:blank"));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reload() override
    {
        log_line({ { "call", "ICoreWebView2.Reload" }, { "uri", utf8(m_source) } });
        if (m_closed)
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        end_hang("reload");
        // Loads the address of the last committed document again. A navigation still under way has
        // not changed m_source yet, so it is superseded, not repeated.
        start_navigation(api_navigation(m_source));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stop() override
    {
        log_line({ { "call", "ICoreWebView2.Stop" } });
        // For the application's Stop the status passed here gives way to each navigation's own
        // stopped_as, which a step may have set to another code.
        stop_all(COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, true);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override
    {
        // The call succeeds even when the setting forbids the tools, so whether a window would
        // have opened can be read only from the log.
        bool const allowed = m_settings->enabled("AreDevToolsEnabled", TRUE);
        log_line({ { "call", "ICoreWebView2.OpenDevToolsWindow" }, { "opened", allowed } });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override
    {
        // The number is used up even when the script is refused below, so ids in the log may have
        // gaps but do not repeat within a view.
        std::wstring const id = std::to_wstring(++m_last_script);
        log_line({ { "call", "ICoreWebView2.AddScriptToExecuteOnDocumentCreated" }, { "script", utf8(script) }, { "id", utf8(id) },
            { "handler", handler != nullptr } });
        if (!script)
            return E_INVALIDARG;
        // Not ready yet: commit lists only ready scripts as run, so a document made before the
        // completion goes without this one.
        m_scripts.push_back({ id, script, false });
        // The script runs in the documents created once the Runtime has it,
        // which its completion tells: here a few turns of the message loop
        // later, after a navigation asked for at once has made its document.
        ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(handler);
        // The task holds references to the view and the handler, so both last until the completion
        // has been sent.
        post_later(kScriptAddTurns, [self = ComPtr<View>(this), done, id] {
            // If the script was removed in the meantime no entry has this id and nothing becomes
            // ready, but the handler still gets its completion.
            for (auto& entry : self->m_scripts)
                entry.ready = entry.ready || entry.id == id;
            log_line({ { "event", "AddScriptToExecuteOnDocumentCreatedCompleted" }, { "id", utf8(id) } });
            if (done)
                (void)done->Invoke(S_OK, id.c_str());
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override
    {
        log_line({ { "call", "ICoreWebView2.RemoveScriptToExecuteOnDocumentCreated" }, { "id", utf8(id) } });
        // A null or unknown id removes nothing, and the call succeeds all the same.
        std::erase_if(m_scripts, [&](auto const& entry) { return id && entry.id == id; });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override
    {
        log_line({ { "call", "ICoreWebView2.ExecuteScript" }, { "script", utf8(script) }, { "document", utf8(m_source) },
            { "handler", handler != nullptr } });
        if (m_closed)
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        if (!script)
            return E_INVALIDARG;
        // No script is run here: the call is logged, and a handler gets the result "null". Without
        // a handler nothing is left to do.
        if (handler) {
            ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> done(handler);
            if (m_hang_timer || m_hanging) {
                // The page runs no script while it hangs.
                m_held_scripts.push_back(done);
                log_line({ { "script_held", utf8(script) } });
            } else {
                // Posted, so the handler is not invoked from within ExecuteScript, where the
                // caller may not be ready for it.
                post([done] { (void)done->Invoke(S_OK, L"null"); });
            }
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR const uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT const context) override
    {
        log_line({ { "call", "ICoreWebView2.AddWebResourceRequestedFilter" }, { "uri", utf8(uri) },
            { "context", kContextNames.at(static_cast<std::size_t>(context)) } });
        if (!uri)
            return E_INVALIDARG;
        // Deprecated: it sees the documents' requests of the main frame and
        // of frames of its origin only.
        m_filters.push_back({ uri, context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT, true });
        return S_OK;
    }
    // ICoreWebView2_22: requests of every frame, and of workers as asked.
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(LPCWSTR const uri,
        COREWEBVIEW2_WEB_RESOURCE_CONTEXT const context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS const kinds) override
    {
        log_line({ { "call", "ICoreWebView2_22.AddWebResourceRequestedFilterWithRequestSourceKinds" }, { "uri", utf8(uri) },
            { "context", kContextNames.at(static_cast<std::size_t>(context)) }, { "source_kinds", static_cast<unsigned>(kinds) } });
        if (!uri)
            return E_INVALIDARG;
        // `kinds` is a set of bits, so one filter can cover documents and workers together. The
        // last field is false, which lets it match requests of cross-origin frames too.
        m_filters.push_back({ uri, context, kinds, false });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR const uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT const context) override
    {
        log_line({ { "call", "ICoreWebView2.RemoveWebResourceRequestedFilter" }, { "uri", utf8(uri) } });
        // Removes only filters added by the older method, with exactly this pattern and context.
        // Equal ones added twice go together, and those added with source kinds stay.
        std::erase_if(m_filters, [&](auto const& entry) { return uri && entry.pattern == uri && entry.context == context && entry.deprecated; });
        return S_OK;
    }

// Writes the add and remove methods of one event. The name gives the interface method and the log
// line, and `member` is the handler list that the view raises and that close() clears, so a new
// event needs its own list and a line in close().
#define STANDIN_EVENT(Name, member)                                                                        \
    HRESULT STDMETHODCALLTYPE add_##Name(ICoreWebView2##Name##EventHandler* handler, EventRegistrationToken* token) override \
    {                                                                                                      \
        log_line({ { "call", "ICoreWebView2.add_" #Name } });                                            \
        return member.add(handler, token);                                                                 \
    }                                                                                                      \
    HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override                        \
    {                                                                                                      \
        log_line({ { "call", "ICoreWebView2.remove_" #Name } });                                         \
        return member.remove(token);                                                                       \
    }
    STANDIN_EVENT(NavigationStarting, m_navigation_starting)
    STANDIN_EVENT(ContentLoading, m_content_loading)
    STANDIN_EVENT(NavigationCompleted, m_navigation_completed)
    STANDIN_EVENT(NewWindowRequested, m_new_window)
    STANDIN_EVENT(WebResourceRequested, m_resource_requested)
    STANDIN_EVENT(PermissionRequested, m_permission_requested)
    STANDIN_EVENT(ProcessFailed, m_process_failed)
    STANDIN_EVENT(DownloadStarting, m_download_starting)
    STANDIN_EVENT(NotificationReceived, m_notification_received)
    STANDIN_EVENT(WindowCloseRequested, m_window_close_requested)
    STANDIN_EVENT(DocumentTitleChanged, m_title_changed)
#undef STANDIN_EVENT

    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override
    {
        STANDIN_OUT(title);
        *title = co_string(m_title);
        return S_OK;
    }

private:
    // One top-level navigation, as a step or a call of the API asks it to go.
    struct Navigation {
        // Never empty: run_leg takes the first entry unasked and commit takes the last.
        std::vector<std::wstring> legs;  // the address, then each server redirect of the one before
        bool user { true };
        // The last leg fails so, with no answer.
        std::optional<COREWEBVIEW2_WEB_ERROR_STATUS> error;
        // False: the server takes the last leg's request and never answers.
        bool answered { true };
        // Also what the application's own navigations get, unless the address fails or is the
        // Runtime's error page. From 400 on the navigation completes as unsuccessful.
        int http_status { 200 };  // the answer's status
        // False: the document comes, and its load goes on (a resource that
        // never ends) until stopped or superseded.
        bool finishes { true };
        // How Stop ends it: the Runtime gives either code.
        COREWEBVIEW2_WEB_ERROR_STATUS stopped_as { COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED };
        // The answer is a download with these facts (the download step's),
        // not a document.
        std::optional<Json> download;
    };

    // A navigation the application asked for (Navigate, NavigateToString,
    // Reload): user-initiated, and loaded.
    static Navigation api_navigation(std::wstring uri)
    {
        // Everything but the address keeps its default: user-initiated, answered with 200, and
        // finished. Callers that need it otherwise change the copy before starting it.
        Navigation navigation;
        navigation.legs = { std::move(uri) };
        return navigation;
    }

    // Registers the navigation and posts its first leg, so no event is raised inside the call that
    // asked for it. A navigation still under way is ended first.
    void start_navigation(Navigation navigation)
    {
        // Ids start at 1, so 0 can mean "none" in m_current_navigation and m_runtime_error_page,
        // and "has never navigated" in accept_new_window.
        UINT64 const id = ++m_last_navigation;
        UINT64 const superseded = m_current_navigation;
        m_current_navigation = id;
        // m_current_navigation keeps its id after the navigation has ended, so the result of erase
        // tells whether there was anything left to abort. The abort is posted before the new first
        // leg, so the old NavigationCompleted comes before the new NavigationStarting.
        if (superseded != 0 && m_pending.erase(superseded) != 0)
            post([self = ComPtr<View>(this), superseded] { self->complete(superseded, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED); });
        auto plan = std::make_shared<Navigation const>(std::move(navigation));
        // Being in this map is what keeps a navigation going: run_leg and commit give up when
        // their id is gone. The plan is shared with the posted tasks, so erasing the entry does
        // not free it under them.
        m_pending[id] = plan;
        post([self = ComPtr<View>(this), id, plan] { self->run_leg(id, plan, 0); });
    }

    // Stop (`api`: the application's; otherwise the page's window.stop()):
    // every navigation under way ends.
    void stop_all(COREWEBVIEW2_WEB_ERROR_STATUS status, bool api)
    {
        // The map is emptied in one go and the old content walked, so the posted legs find their
        // ids gone. The completions go out in the order the navigations started.
        for (auto const& [id, plan] : std::exchange(m_pending, {})) {
            COREWEBVIEW2_WEB_ERROR_STATUS const ended = api ? plan->stopped_as : status;
            post([self = ComPtr<View>(this), id, ended] { self->complete(id, ended); });
        }
    }

    void run_leg(UINT64 id, std::shared_ptr<Navigation const> const& plan, std::size_t leg)
    {
        // Between the posting and this turn the navigation may have been stopped, superseded or
        // lost with its process, or the view closed. Whoever took it out of the map has seen to
        // its end.
        if (m_closed || !m_pending.contains(id))
            return;
        std::wstring const& uri = plan->legs[leg];
        auto args = make<NavigationStartingArgs>(uri, plan->user, leg > 0, id);
        log_line({ { "event", "NavigationStarting" }, { "uri", utf8(uri) }, { "navigation_id", id }, { "user_initiated", plan->user },
            { "redirected", leg > 0 } });
        // A handler may call Navigate or Stop from here, which takes this id out of the map. The
        // next posted task then finds it gone and raises nothing more for it.
        m_navigation_starting.raise(static_cast<ICoreWebView2*>(this), args.Get());
        log_line({ { "reply", "NavigationStarting" }, { "navigation_id", id }, { "cancel", args->cancelled() } });
        if (args->cancelled()) {
            // Taken out before the completion is raised, so a handler that navigates from
            // NavigationCompleted does not supersede, and so abort, this one again.
            m_pending.erase(id);
            complete(id, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
            return;
        }
        if (leg + 1 < plan->legs.size()) {
            // Each redirect waits for its own turn of the loop and raises its own
            // NavigationStarting with the same navigation id, so a handler can still cancel at any
            // leg.
            post([self = ComPtr<View>(this), id, plan, leg] { self->run_leg(id, plan, leg + 1); });
            return;
        }
        // The navigation stays in m_pending with nothing posted, so it hangs until a stop, another
        // navigation or the loss of its process ends it.
        if (!plan->answered)
            return;
        // The closure holds the shared plan, so the reference given to commit stays good for the
        // whole call.
        post([self = ComPtr<View>(this), id, plan] { self->commit(id, *plan); });
    }

    // The answer to the last leg has come. Depending on the plan, it ends as an error or a
    // download and the page stays, as the Runtime's error page, or as a new document that replaces
    // the current one.
    void commit(UINT64 id, Navigation const& plan)
    {
        if (m_closed || !m_pending.contains(id))
            return;
        std::wstring const& uri = plan.legs.back();
        // On this path m_source, the title and the scripts are left alone, since no new document
        // was made.
        if (plan.error || plan.download) {
            m_pending.erase(id);
            // An answer that is a download ends its navigation, aborted,
            // before the download starts; the page stays.
            complete(id, plan.error ? *plan.error : COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
            if (plan.download)
                start_download(*plan.download);
            return;
        }
        // The id is known by now, because it was noted right after the navigation was started and
        // this runs from a later task. No resource request and no ContentLoading are raised for
        // this page, and with neither an error nor a server status it completes as successful.
        if (id == m_runtime_error_page) {
            // The Runtime's own page, under the address that failed.
            m_pending.erase(id);
            m_source = uri;
            log_line({ { "document", utf8(uri) }, { "runtime_error_page", true } });
            complete(id, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
            return;
        }
        // Raised before the document is in place. Whether a handler answered shows in the log
        // only; the status of the navigation still comes from the plan.
        ComPtr<WebResourceRequestedArgs> request;
        (void)request_resource(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, request);
        // Changed before ContentLoading is raised, so a handler that asks for Source gets the new
        // address.
        m_source = uri;
        auto loading = make<ContentLoadingArgs>(id);
        log_line({ { "event", "ContentLoading" }, { "uri", utf8(uri) }, { "navigation_id", id } });
        m_content_loading.raise(static_cast<ICoreWebView2*>(this), loading.Get());
        // The ids of the scripts whose completion has come, in the order they were added. This
        // line of the log shows a test whether a script was registered early enough for this
        // document.
        Json scripts = Json::array();
        for (auto const& entry : m_scripts)
            if (entry.ready)
                scripts.push_back(utf8(entry.id));
        log_line({ { "document", utf8(uri) }, { "scripts_run", scripts }, { "http_status", plan.http_status } });
        // Until a title step sets another, the title is the address. Raised after the document
        // line, so the log shows the new title as belonging to the new document.
        set_title(uri); // a document without a title of its own
        if (!plan.finishes)
            return; // under way until stopped or superseded
        m_pending.erase(id);
        complete(id, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, plan.http_status);
    }

    // Successful with no error and no error status (0: a document that came
    // from no server); an answer with an error status is the server's
    // page, unsuccessful, with no network error (UNKNOWN).
    void complete(UINT64 id, COREWEBVIEW2_WEB_ERROR_STATUS status, int http_status = 0)
    {
        // Completions are posted in several places, and the view may have been closed before their
        // turn.
        if (m_closed)
            return;
        // Both codes count. UNKNOWN with 200 or 0 is a success, UNKNOWN with 404 is not, and
        // TIMEOUT fails whatever the number is. A success is logged as "SUCCESS", so "UNKNOWN" in
        // the log means an answer with an error status.
        bool const success = status == COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN && http_status < 400;
        auto args = make<NavigationCompletedArgs>(id, status, http_status, success);
        log_line({ { "event", "NavigationCompleted" }, { "navigation_id", id }, { "success", success },
            { "status", success ? "SUCCESS" : error_name(status) }, { "http_status", http_status } });
        m_navigation_completed.raise(static_cast<ICoreWebView2*>(this), args.Get());
        log_line({ { "reply", "NavigationCompleted" }, { "navigation_id", id } });
    }

    // WebResourceRequested for a request matching a filter; false if none matches.
    bool request_resource(std::wstring const& asked, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, ComPtr<WebResourceRequestedArgs>& args,
        RequestSource source = {})
    {
        // The normalized address is used for the match and in the event alike. A filter's pattern
        // is compared as it was given, so it has to spell the scheme and host in lower case to
        // match.
        std::wstring const uri = normalized_uri(asked);
        bool matched = false;
        // One match among the context, the source bits, the frame's origin and the pattern taken
        // together is enough, and several matching filters still raise a single event.
        for (auto const& filter : m_filters)
            if ((filter.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter.context == context) && (filter.kinds & source.kind) != 0
                && !(filter.deprecated && source.cross_origin_frame) && wildcard_match(filter.pattern, uri))
                matched = true;
        if (!matched)
            return false;
        // Filled only when a filter matched; on false the caller's pointer is left as it was.
        args = make<WebResourceRequestedArgs>(uri, context, source.kind);
        log_line({ { "event", "WebResourceRequested" }, { "uri", utf8(uri) }, { "context", kContextNames.at(static_cast<std::size_t>(context)) } });
        m_resource_requested.raise(static_cast<ICoreWebView2*>(this), args.Get());
        Json reply = { { "reply", "WebResourceRequested" }, { "uri", utf8(uri) } };
        // Three answers can be told apart in the log: a response made by the environment is
        // written out in full, another object gives a fixed text, and null means that no handler
        // put one.
        if (auto const* response = args->response())
            reply["response"] = response->describe();
        else
            reply["response"] = args->has_response() ? Json("not the environment's") : Json(nullptr);
        log_line(std::move(reply));
        return true;
    }

    void request_permission(std::wstring const& uri, COREWEBVIEW2_PERMISSION_KIND kind, bool user)
    {
        log_line({ { "event", "PermissionRequested" }, { "uri", utf8(uri) }, { "kind", kPermissionNames.at(static_cast<std::size_t>(kind)) },
            { "user_initiated", user } });
        // The outcome is read once every deferral completed; the arguments
        // live until then.
        auto outcome = std::make_shared<std::function<void()>>();
        // The arguments need the callback in their constructor, but the callback needs the
        // arguments. The shared, still empty function bridges this: it is handed over first and
        // filled in below, before anything can call it.
        auto args = make<PermissionRequestedArgs>(uri, kind, user, [outcome] { (*outcome)(); });
        // A plain pointer, because a counted one inside a closure that the arguments own would
        // keep them alive for good. The AddRef below and the Release at the end of the outcome
        // stand in for it.
        PermissionRequestedArgs* const raw = args.Get();
        *outcome = [raw, uri, kind] {
            Json reply = { { "reply", "PermissionRequested" }, { "uri", utf8(uri) }, { "kind", kPermissionNames.at(static_cast<std::size_t>(kind)) } };
            // Kept in a variable because items() only refers to the object; looping over the items
            // of a temporary would read it after its end.
            Json const described = raw->describe();
            for (auto const& [key, value] : described.items())
                reply[key] = value;
            COREWEBVIEW2_PERMISSION_STATE state {};
            (void)raw->get_State(&state);
            // Left at DEFAULT, the Runtime shows its own prompt.
            reply["runtime_prompt"] = state == COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
            log_line(std::move(reply));
            // The last use of the arguments, since this may free them when the application and the
            // raise have let go.
            raw->Release();
        };
        raw->AddRef(); // released by the outcome
        m_permission_requested.raise(static_cast<ICoreWebView2*>(this), raw);
        // Must follow the raise. Without a deferral it runs the outcome at once; with one, the
        // outcome waits for the last Complete.
        raw->handlers_done();
    }

    // Reached from a download step and from a navigation whose answer is a download. It proposes a
    // path, lets the handlers change or cancel it, writes the file in the outcome and posts the
    // end of the download for a later turn.
    void start_download(Json const& step)
    {
        std::wstring const uri = wide(step.value("uri", ""));
        std::wstring const suggested = wide(step.value("suggested", "download"));
        std::string const content = step.value("content", "");
        std::string const end = step.value("end", "COMPLETED");
        // The default place: the user's Downloads folder and the suggested name.
        PWSTR downloads = nullptr;
        // The bare name is what remains if the Downloads folder cannot be found, and the file
        // would then land relative to the current directory.
        std::wstring path = suggested;
        if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &downloads)))
            path = std::wstring(downloads) + L"\\" + suggested;
        ::CoTaskMemFree(downloads);
        // The total size is the length of the step's content, the same bytes that are written to
        // the file.
        auto operation = make<DownloadOperation>(uri, wide(step.value("mime", "application/octet-stream")),
            wide(step.value("disposition", "")), static_cast<INT64>(content.size()));
        m_downloads.push_back(operation);
        log_line({ { "event", "DownloadStarting" }, { "uri", utf8(uri) }, { "default_path", utf8(path) } });
        auto outcome = std::make_shared<std::function<void()>>();
        auto args = make<DownloadStartingArgs>(operation, path, [outcome] { (*outcome)(); });
        DownloadStartingArgs* const raw = args.Get();
        raw->AddRef(); // released by the outcome
        *outcome = [raw, operation, content, end] {
            // Read only now, after the deferrals, so a handler that shows a dialog for the path
            // can take its time.
            Json reply = { { "reply", "DownloadStarting" }, { "cancel", raw->cancelled() }, { "handled", raw->handled() },
                { "result_file_path", utf8(raw->path()) } };
            // A cancelled download writes no file and has no end posted for it.
            if (!raw->cancelled()) {
                operation->set_path(raw->path());
                // Any other value of "end" writes no file and ends the download below as a network
                // failure.
                if (end == "COMPLETED") {
                    // Written where the handler said, before the reply is
                    // logged; the Runtime would take that path as it is,
                    // existing file or not. Readers may have it open.
                    HANDLE const file = ::CreateFileW(raw->path().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, CREATE_ALWAYS, 0, nullptr);
                    if (file != INVALID_HANDLE_VALUE) {
                        DWORD written = 0;
                        ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
                        ::CloseHandle(file);
                    } else {
                        // A path that cannot be created, such as one in a missing folder, leaves
                        // its error code in the reply line.
                        reply["write_error"] = static_cast<int>(::GetLastError());
                    }
                }
                // Posted, so that StateChanged comes on a later turn than the reply, with the
                // final path already set. The closure holds the operation, so it lives until then.
                post([operation, end] {
                    if (end == "COMPLETED")
                        operation->finish(COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE);
                    else
                        operation->finish(COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED);
                });
            }
            log_line(std::move(reply));
            raw->Release();
        };
        m_download_starting.raise(static_cast<ICoreWebView2*>(this), raw);
        raw->handlers_done();
    }

    // Raises ProcessFailed and then acts out what the loss of that process means for the view.
    // Kinds other than a render or browser process exit only raise the event.
    void fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
    {
        auto args = make<ProcessFailedArgs>(kind);
        log_line({ { "event", "ProcessFailed" }, { "kind", kProcessFailedNames.at(static_cast<std::size_t>(kind)) } });
        // Done before the raise, so a navigation that a handler starts in response is not wiped
        // out with the old ones. The lost navigations get no NavigationCompleted.
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED || kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED)
            m_pending.clear(); // nothing under way survives its process
        m_process_failed.raise(static_cast<ICoreWebView2*>(this), args.Get());
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
            // A new render process, navigated to the Runtime's error page
            // once the handlers returned: it replaces whatever they loaded.
            post([self = ComPtr<View>(this), uri = m_source] {
                if (self->m_closed)
                    return;
                // Posted after whatever the handlers started, so it supersedes their navigation,
                // which then completes as aborted. An application that wants its page back has to
                // load it again after this one.
                Navigation navigation = api_navigation(uri);
                navigation.user = false;
                self->start_navigation(std::move(navigation));
                // start_navigation has just made its id the current one and only posted the first
                // leg, so the mark is in place before commit looks for it.
                self->m_runtime_error_page = self->m_current_navigation;
            });
        }
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
            // The view is gone with its browser process: only a new
            // environment and controller bring one back.
            log_line({ { "view_gone", true } });
            // Set after the raise, so the handlers can still use the view during the event. The
            // handler lists are kept; releasing them is left to the controller's Close.
            m_closed = true;
        }
    }

    // The page's script loops: the Runtime reports the render process
    // unresponsive at once and again every `every_ms` (its "every few
    // seconds"), `reports` times in all, and the page stays hung (its
    // scripts held) until it answers or is loaded again.
    void start_hang(int reports, int every_ms)
    {
        // Ends an earlier hang first, so a view has at most one timer and its earlier held scripts
        // are completed.
        end_hang("a new hang");
        // Set before the first report, so a script that a handler sends from within the event is
        // already held.
        m_hanging = true;
        m_hang_reports_left = reports;
        // With 3 reports every 200 ms, this is the first, the timer gives the second and third
        // after about 200 and 400 ms, and the third stops the timer. With 1 report the count is 0
        // afterwards and no timer is made.
        report_hang();
        if (m_hang_reports_left > 0) {
            m_hang_timer = ::SetTimer(nullptr, 0, static_cast<UINT>(every_ms), &View::hang_tick);
            // A timer callback receives only the timer's id, so this map is the way back to the
            // view.
            s_hanging_views[m_hang_timer] = this;
        }
    }
    void report_hang()
    {
        // Counted before the event is raised, so a handler that looks at the state or ends the
        // hang finds this report already used up.
        --m_hang_reports_left;
        fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
        // Only the timer ends here. m_hanging stays set, so the page still runs no scripts.
        if (m_hang_reports_left <= 0)
            stop_hang_timer();
    }
    static void CALLBACK hang_tick(HWND, UINT, UINT_PTR timer, DWORD)
    {
        // Killing a timer does not take back a tick that is already in the queue, so one may
        // arrive for a timer no longer listed. It is dropped here.
        auto const found = s_hanging_views.find(timer);
        if (found != s_hanging_views.end())
            found->second->report_hang();
    }
    void stop_hang_timer()
    {
        if (!m_hang_timer)
            return;
        ::KillTimer(nullptr, m_hang_timer);
        // Erased while the member still has the id; after the reset below the entry could not be
        // found.
        s_hanging_views.erase(m_hang_timer);
        m_hang_timer = 0;
    }
    // The hang is over (the page answers, or a new load replaced it): the
    // scripts sent meanwhile complete.
    void end_hang(char const* why)
    {
        // The timer is stopped even when no hang is on, and the exchange below lets the rest run
        // only once a hang, so callers need not ask first.
        stop_hang_timer();
        if (!std::exchange(m_hanging, false))
            return;
        log_line({ { "hang_ended", why } });
        // The held handlers are moved out and posted in the order they came. Those of a closed
        // view are let go without being invoked.
        for (auto const& done : std::exchange(m_held_scripts, {}))
            if (!m_closed) // a closed view completes nothing
                post([done] { (void)done->Invoke(S_OK, L"null"); });
    }

    void show_notification(Json const& step)
    {
        auto notification = make<PageNotification>(wide(step.value("title", "")), wide(step.value("body", "")), wide(step.value("tag", "")));
        std::wstring const origin = wide(step.value("origin", ""));
        log_line({ { "event", "NotificationReceived" }, { "origin", utf8(origin) }, { "title", step.value("title", "") } });
        auto outcome = std::make_shared<std::function<void()>>();
        auto args = make<NotificationReceivedArgs>(origin, notification, [outcome] { (*outcome)(); });
        NotificationReceivedArgs* const raw = args.Get();
        // The same ownership as for a permission request: this reference keeps the arguments until
        // the outcome has logged the answer.
        raw->AddRef(); // released by the outcome
        *outcome = [raw] {
            // Not handled: the Runtime shows the notification itself.
            log_line({ { "reply", "NotificationReceived" }, { "handled", raw->handled() }, { "runtime_notification", !raw->handled() } });
            raw->Release();
        };
        m_notification_received.raise(static_cast<ICoreWebView2*>(this), raw);
        raw->handlers_done();
    }

    // window.open or a link with a target. The outcome is read once the
    // handlers returned and every deferral completed: a view given as the
    // new window becomes the opened window (window.opener in its page is
    // this view's) and loads the address; Handled alone gives the page a
    // window that never loads; neither opens the Runtime's own popup
    // window, which the application could not control: a fault.
    void request_new_window(std::wstring const& uri, bool user, Json const& features)
    {
        log_line({ { "event", "NewWindowRequested" }, { "uri", utf8(uri) }, { "user_initiated", user }, { "features", features },
            { "view", m_number } });
        auto outcome = std::make_shared<std::function<void()>>();
        // Holds a reference to the opener, so it can still judge a view that is put during a
        // deferral. settle() drops it.
        auto accept = [self = ComPtr<View>(this)](ICoreWebView2* candidate) { return self->accept_new_window(candidate); };
        auto args = make<NewWindowRequestedArgs>(uri, user, features, accept, [outcome] { (*outcome)(); });
        NewWindowRequestedArgs* const raw = args.Get();
        raw->AddRef(); // released by the outcome
        *outcome = [raw, self = ComPtr<View>(this), uri, user] {
            // Comes first, so that the values read below are final.
            raw->settle();
            // A plain pointer, kept valid by the arguments' own reference to the new window until
            // they are released at the end. Null here means that no view was given.
            auto* opened = dynamic_cast<View*>(raw->new_window().Get());
            // Handled alone is enough to keep the Runtime's window away, and so is a view alone
            // without Handled.
            bool const runtime_window = !raw->handled() && !opened;
            log_line({ { "reply", "NewWindowRequested" }, { "handled", raw->handled() }, { "new_window", opened != nullptr },
                { "runtime_window", runtime_window }, { "opened_view", opened ? opened->number() : 0 } });
            if (runtime_window)
                log_line({ { "fault", "the Runtime opened a window of its own" }, { "uri", utf8(uri) } });
            // Runs before the Release, since the arguments may hold the last reference to the
            // view.
            if (opened)
                opened->open_from(self->m_number, uri, user);
            raw->Release();
        };
        m_new_window.raise(static_cast<ICoreWebView2*>(this), raw);
        raw->handlers_done();
    }

    // A view may be a request's new window when it is new: of the same
    // environment, never navigated, not closed, no other request's.
    HRESULT accept_new_window(ICoreWebView2* candidate)
    {
        auto* view = dynamic_cast<View*>(candidate);
        // The first reason that applies is the one logged. The null test has to lead, because the
        // later ones read the candidate.
        char const* why = !view                                  ? "not a view of this Runtime"
            : view == this                                       ? "the opener itself"
            : view->m_closed                                     ? "a closed view"
            : view->m_last_navigation != 0                       ? "a view that has navigated"
            : view->is_new_window()                              ? "already another request's new window"
            : view->environment() != environment()               ? "a view of another environment"
                                                                 : nullptr;
        // S_OK lets put_NewWindow store the view; otherwise the reason goes to the log and the
        // handler gets E_INVALIDARG.
        if (!why)
            return S_OK;
        log_line({ { "refused", "put_NewWindow" }, { "why", why } });
        return E_INVALIDARG;
    }
    // The pointer is borrowed and serves only for comparing. Two views belong together when they
    // were made from the same environment object.
    [[nodiscard]] ICoreWebView2Environment* environment() const
    {
        return m_properties.value<ComPtr<ICoreWebView2Environment>>("Environment").Get();
    }

    // The new window of view `opener`'s request: its page loads the address.
    void open_from(int opener, std::wstring const& uri, bool user)
    {
        // Set even if the view turns out to be closed. From here on is_new_window is true, so a
        // step that names no view will not take this one for the main view.
        m_opener = opener;
        log_line({ { "event", "WindowOpened" }, { "view", m_number }, { "opener", opener }, { "uri", utf8(uri) } });
        // The view was open when it was put, but with a deferral it may have been closed before
        // the outcome ran.
        if (m_closed)
            return;
        Navigation navigation = api_navigation(uri);
        // The load counts as user-initiated only if the request for the window did.
        navigation.user = user;
        start_navigation(std::move(navigation));
    }

    // window.close() in the page: the event, once; back-to-back calls
    // raise nothing more.
    void request_close()
    {
        // The flag is never reset, so a view raises this event once in its life, even if the
        // application ignores it.
        if (m_close_requested) {
            log_line({ { "ignored", "WindowCloseRequested" }, { "view", m_number }, { "why", "raised already" } });
            return;
        }
        m_close_requested = true;
        log_line({ { "event", "WindowCloseRequested" }, { "view", m_number } });
        m_window_close_requested.raise(static_cast<ICoreWebView2*>(this), static_cast<IUnknown*>(nullptr));
    }

    void set_title(std::wstring title)
    {
        // An unchanged title raises nothing, so loading the same address again without a title
        // step in between gives no second event.
        if (m_closed || title == m_title)
            return;
        m_title = std::move(title);
        log_line({ { "event", "DocumentTitleChanged" }, { "view", m_number }, { "title", utf8(m_title) } });
        m_title_changed.raise(static_cast<ICoreWebView2*>(this), static_cast<IUnknown*>(nullptr));
    }

    // Shared by all views and keyed by timer id. The pointers are not counted; stop_hang_timer
    // removes them, and close() reaches it through end_hang.
    static inline std::map<UINT_PTR, View*> s_hanging_views;
    // Kept apart from the timer because the hang outlasts it: when the reports are used up the
    // timer id is 0 and this is still true.
    bool m_hanging { false };
    int m_hang_reports_left { 0 };
    UINT_PTR m_hang_timer { 0 };
    // Completion handlers of scripts sent during a hang, oldest first. The script texts are not
    // kept, as the result would be "null" in any case.
    std::vector<ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>> m_held_scripts;
    ComPtr<Settings> m_settings;
    // The address of the last committed document. It changes in commit, not when a navigation
    // starts, so a failed or cancelled one leaves it alone.
    std::wstring m_source { L"about:blank" };
    // Set by close() and also when the browser process is lost. There is no way back from it.
    bool m_closed { false };
    UINT64 m_last_navigation { 0 };
    // The id last started, which may have ended already; m_pending tells whether it is still under
    // way.
    UINT64 m_current_navigation { 0 };
    UINT64 m_runtime_error_page { 0 };  // the navigation to the Runtime's error page, once started
    // The navigations under way, by id, until they complete.
    std::map<UINT64, std::shared_ptr<Navigation const>> m_pending;
    int m_last_script { 0 };
    struct Script {
        std::wstring id;
        std::wstring text;
        bool ready;  // its completion has come
    };
    std::vector<Script> m_scripts;
    // One entry for each call that added a filter, duplicates included.
    struct Filter {
        std::wstring pattern;
        COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds;
        bool deprecated;  // AddWebResourceRequestedFilter's
    };
    std::vector<Filter> m_filters;
    // Every download of the view, ended or not, as the Runtime keeps them.
    std::vector<ComPtr<DownloadOperation>> m_downloads;
    Handlers<ICoreWebView2NavigationStartingEventHandler> m_navigation_starting { "NavigationStarting" };
    Handlers<ICoreWebView2ContentLoadingEventHandler> m_content_loading { "ContentLoading" };
    Handlers<ICoreWebView2NavigationCompletedEventHandler> m_navigation_completed { "NavigationCompleted" };
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> m_new_window { "NewWindowRequested" };
    Handlers<ICoreWebView2WebResourceRequestedEventHandler> m_resource_requested { "WebResourceRequested" };
    Handlers<ICoreWebView2PermissionRequestedEventHandler> m_permission_requested { "PermissionRequested" };
    Handlers<ICoreWebView2ProcessFailedEventHandler> m_process_failed { "ProcessFailed" };
    Handlers<ICoreWebView2DownloadStartingEventHandler> m_download_starting { "DownloadStarting" };
    Handlers<ICoreWebView2NotificationReceivedEventHandler> m_notification_received { "NotificationReceived" };
    Handlers<ICoreWebView2WindowCloseRequestedEventHandler> m_window_close_requested { "WindowCloseRequested" };
    Handlers<ICoreWebView2DocumentTitleChangedEventHandler> m_title_changed { "DocumentTitleChanged" };
    int m_number { 0 };
    int m_opener { 0 };  // the number of the view whose request this is the new window of
    bool m_close_requested { false };
    // Empty until the first document or title step, so setting an empty title on a new view raises
    // nothing.
    std::wstring m_title;
};

// ---- The controller -------------------------------------------------------

class Controller;

// The controllers not closed, by number in the order they were made (1 the
// first). A step goes to the one its "view" names, else to the first that
// is no request's new window: the application's main view, also once a new
// environment replaced a dead one.
std::map<int, Controller*> s_controllers;
// Only counts up, so a number is not given out again after its controller closed, and a log line's
// "view" means one controller throughout.
int s_last_controller = 0;
// Declared ahead because the constructor below registers it, while its body needs the complete
// Controller.
void route_step(Json const& step);

class Controller final : public Object<StubICoreWebView2Controller4> {
public:
    // Makes its own view and takes the next number, then enters itself in s_controllers, from
    // where steps can reach it.
    Controller(ComPtr<ICoreWebView2Environment> environment, HWND parent)
        : Object("Controller")
        , m_view(make<View>(std::move(environment)))
        , m_number(++s_last_controller)
    {
        m_properties = { { "IsVisible", BOOL(TRUE) }, { "Bounds", RECT {} }, { "ZoomFactor", 1.0 }, { "ParentWindow", parent } };
        m_view->set_number(m_number);
        // A plain pointer: the map does not keep the controller alive, so both Close and the
        // destructor have to take it out.
        s_controllers[m_number] = this;
        set_step_runner(route_step);
    }

    [[nodiscard]] int number() const { return m_number; }
    [[nodiscard]] View& view() { return *m_view.Get(); }
    // Key presses are the controller's, since AcceleratorKeyPressed is its event; the view answers
    // the other steps.
    void run_step(Json const& step)
    {
        if (step.value("step", "") == "key")
            press_key(step);
        else
            m_view->run_step(step);
    }

    // {"step": "key", "vk": 81, "modifiers": ["control", "shift", "alt"],
    //  "kind": "KEY_DOWN", "repeat": false}: a key press the page has not
    // handled, raised as the Runtime does for keys that may be accelerators,
    // auto-repeats of a held key included ("repeat": true). The Runtime
    // reads the keyboard in its own process: the modifiers are pressed on
    // the keyboard itself (SendInput, which the system's key state follows
    // at once and the window's thread sees only once it reads its queue),
    // their own presses and releases raised as accelerator keys too, but
    // Shift's, which is never one; with Alt down a key is a system key
    // (WM_SYSKEYDOWN) with the context bit (29) of its lParam set, and Alt
    // is on the Runtime's keyboard only (not typed here).
    void press_key(Json const& step)
    {
        // The kind defaults to KEY_DOWN, while "vk" has no default. A misspelt kind stops the step
        // before any modifier is pressed, so none is left down.
        auto kind = index_of(kKeyEventNames, step.value("kind", "KEY_DOWN"));
        if (!kind || !step.contains("vk")) {
            log_line({ { "bad_step", step }, { "why", "a key needs vk and a known kind" } });
            return;
        }
        UINT const key = step["vk"].get<UINT>();
        // Modifiers go down in the step's order and up in reverse. For control and shift with key
        // 81: Ctrl is typed and raised, Shift is only typed, 81 is raised, Shift is released, then
        // Ctrl is released and its KEY_UP raised.
        std::vector<UINT> held;
        for (auto const& name : step.value("modifiers", Json::array())) {
            std::string const modifier = name.get<std::string>();
            // A name that is none of the three gives 0 and is passed over.
            UINT const vk = modifier == "control" ? VK_CONTROL : modifier == "shift" ? VK_SHIFT : modifier == "alt" ? VK_MENU : 0;
            if (vk)
                held.push_back(vk);
        }
        bool const alt = std::ranges::find(held, UINT(VK_MENU)) != held.end();
        // Only KEY_DOWN is turned into its system form; the other kinds go out as the step names
        // them.
        if (alt && *kind == COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN)
            *kind = COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN;
        bool const repeat = step.value("repeat", false);
        // Alt is not typed: its press and release would reach this
        // process's own queue, where the window takes a lone Alt for its
        // menu's; the Runtime's other process has them instead.
        for (UINT const vk : held) {
            // Typed before its event is raised, so a handler that asks for the key state finds the
            // modifier down.
            if (vk != VK_MENU)
                type_key(vk, true);
            if (vk != VK_SHIFT)
                raise_key(vk == VK_MENU ? COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN : COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN, vk, false, alt);
        }
        auto args = make<AcceleratorKeyPressedArgs>(static_cast<COREWEBVIEW2_KEY_EVENT_KIND>(*kind), key, repeat, alt);
        log_line({ { "event", "AcceleratorKeyPressed" }, { "vk", key }, { "modifiers", step.value("modifiers", Json::array()) },
            { "repeat", repeat } });
        m_accelerator_keys.raise(static_cast<ICoreWebView2Controller*>(this), args.Get());
        // Only the step's own key gets a reply line; the answers for the modifiers' events are not
        // read.
        log_line({ { "reply", "AcceleratorKeyPressed" }, { "vk", key }, { "handled", args->handled() } });
        // The releases take place whatever the handlers did. Left out, a modifier would stay
        // pressed for the whole desktop session.
        for (auto vk = held.rbegin(); vk != held.rend(); ++vk) {
            if (*vk != VK_MENU)
                type_key(*vk, false);
            if (*vk != VK_SHIFT)
                raise_key(*vk == VK_MENU ? COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP : COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP, *vk, false, alt);
        }
    }
    // A modifier's own press or release, as an accelerator key.
    void raise_key(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT key, bool repeat, bool alt)
    {
        // Raised without reading Handled back, as a modifier alone has no outcome that a test
        // would look for.
        auto args = make<AcceleratorKeyPressedArgs>(kind, key, repeat, alt);
        log_line({ { "event", "AcceleratorKeyPressed" }, { "vk", key }, { "kind", kKeyEventNames.at(static_cast<std::size_t>(kind)) } });
        m_accelerator_keys.raise(static_cast<ICoreWebView2Controller*>(this), args.Get());
    }
    // Presses or releases a key on the session's real keyboard state, which other programs see as
    // well. Each press needs its release.
    static void type_key(UINT key, bool down)
    {
        INPUT input {};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = static_cast<WORD>(key);
        input.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
        input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
        // SendInput returns how many events it put in, so anything but 1 means this one was
        // blocked. That is only logged, and the step goes on.
        if (::SendInput(1, &input, sizeof input) != 1)
            log_line({ { "send_input_failed", static_cast<int>(::GetLastError()) }, { "vk", key } });
    }
    // The last reference gone without Close closes the view all the same.
    ~Controller() override
    {
        // After Close the number is already gone and erasing it again does nothing.
        s_controllers.erase(m_number);
        // The application may still hold the view. Closing it here releases its handlers and stops
        // its hang timer even then.
        if (!m_closed)
            m_view->close();
    }

    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override
    {
        STANDIN_OUT(view);
        // A closed controller no longer gives out its view, though an application that already has
        // it can keep the reference.
        if (m_closed)
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        *view = static_cast<ICoreWebView2*>(m_view.Get());
        (*view)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override
    {
        // The value is stored and logged before the closed state is reported, so the log shows
        // calls that come too late as well.
        m_properties.set("IsVisible", visible);
        log_line({ { "call", "ICoreWebView2Controller.put_IsVisible" }, { "value", visible != FALSE } });
        return m_closed ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override
    {
        m_properties.set("Bounds", bounds);
        log_line({ { "call", "ICoreWebView2Controller.put_Bounds" },
            { "value", { bounds.left, bounds.top, bounds.right, bounds.bottom } } });
        return m_closed ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) override
    {
        log_line({ { "call", "ICoreWebView2Controller.put_ZoomFactor" }, { "value", zoom } });
        // A factor of zero or less is refused and the former one stays.
        if (zoom <= 0)
            return E_INVALIDARG;
        m_properties.set("ZoomFactor", zoom);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override
    {
        log_line({ { "call", "ICoreWebView2Controller.MoveFocus" }, { "reason", static_cast<int>(reason) } });
        return m_closed ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override
    {
        log_line({ { "call", "ICoreWebView2Controller.NotifyParentWindowPositionChanged" } });
        return m_closed ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override
    {
        log_line({ { "call", "ICoreWebView2Controller.put_ParentWindow" } });
        m_properties.set("ParentWindow", parent);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* handler, EventRegistrationToken* token) override
    {
        log_line({ { "call", "ICoreWebView2Controller.add_AcceleratorKeyPressed" } });
        return m_accelerator_keys.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) override
    {
        return m_accelerator_keys.remove(token);
    }
    HRESULT STDMETHODCALLTYPE Close() override
    {
        log_line({ { "call", "ICoreWebView2Controller.Close" } });
        // Closing twice is allowed: the second call is logged, succeeds and does nothing else.
        if (m_closed)
            return S_OK;
        // Set and unlisted before the view is closed, so the destructor will not close it again
        // and no step is routed here any more.
        m_closed = true;
        s_controllers.erase(m_number);
        m_view->close();
        m_accelerator_keys.clear();
        return S_OK;
    }

private:
    // Counted, so the view may outlive the controller when the application holds it; it is then
    // closed but still answers calls.
    ComPtr<View> m_view;
    int m_number;
    bool m_closed { false };
    Handlers<ICoreWebView2AcceleratorKeyPressedEventHandler> m_accelerator_keys { "AcceleratorKeyPressed" };
};

// The entry point for steps. It chooses the controller anew for each step, so the target follows
// windows as they open and close.
void route_step(Json const& step)
{
    Controller* target = nullptr;
    if (step.contains("view")) {
        // Numbers start at 1, so a "view" of 0 finds nothing. A number whose controller has closed
        // is not replaced by another one.
        auto const found = s_controllers.find(step.value("view", 0));
        target = found == s_controllers.end() ? nullptr : found->second;
    } else {
        // The map is ordered by number, so this is the oldest one still open. With 1 as main view
        // and 2 as its popup a plain step goes to 1; once 1 has closed and 3 was made, it goes to
        // 3, as 2 is some request's new window.
        auto const first = std::ranges::find_if(s_controllers, [](auto const& entry) { return !entry.second->view().is_new_window(); });
        target = first == s_controllers.end() ? nullptr : first->second;
    }
    if (!target) {
        log_line({ { "step_ignored", "no such web view" } });
        return;
    }
    // Handlers called during the step may release the application's last reference, and without
    // this one the controller would be freed while its method still runs.
    ComPtr<Controller> const alive(target); // the step may close it
    target->run_step(step);
}

// ---- The environment ------------------------------------------------------

class Environment final : public Object<StubICoreWebView2Environment15> {
public:
    // With a failure code given, each controller asked of this environment fails with it, so a
    // test can see how the application copes.
    explicit Environment(std::optional<HRESULT> controller_failure)
        : Object("Environment")
        , m_controller_failure(controller_failure)
    {
    }

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override
    {
        log_line({ { "call", "ICoreWebView2Environment.CreateCoreWebView2Controller" }, { "parent_is_window", ::IsWindow(parent) != FALSE } });
        // These two checks are answered at once by the return value. Everything after them,
        // failure included, is reported through the handler.
        if (!handler)
            return E_POINTER;
        if (!::IsWindow(parent))
            return E_INVALIDARG;
        ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
        // Completed from the message loop, so the handler runs after this method has returned. The
        // closure keeps the environment and the handler until then.
        post([self = ComPtr<Environment>(this), done, parent] {
            if (self->m_controller_failure) {
                log_line({ { "event", "ControllerCompleted" }, { "hresult", hresult_text(*self->m_controller_failure) } });
                (void)done->Invoke(*self->m_controller_failure, nullptr);
                return;
            }
            // This reference ends with the task. A handler that does not keep the controller loses
            // it right away, and the destructor then closes the view.
            auto controller = make<Controller>(ComPtr<ICoreWebView2Environment>(self.Get()), parent);
            log_line({ { "event", "ControllerCompleted" }, { "hresult", hresult_text(S_OK) }, { "view", controller->number() } });
            HRESULT const code = done->Invoke(S_OK, controller.Get());
            // An error from the application's handler is only logged, and the controller is not
            // taken back.
            if (FAILED(code))
                log_line({ { "handler_failed", "ControllerCompleted" }, { "hresult", hresult_text(code) } });
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
        ICoreWebView2WebResourceResponse** response) override
    {
        STANDIN_OUT(response);
        log_line({ { "call", "ICoreWebView2Environment.CreateWebResourceResponse" }, { "status", status } });
        // Null texts become empty strings, since a std::wstring cannot be made from a null
        // pointer. The new object's one reference then passes to the caller.
        auto made = make<WebResourceResponse>(content, status, reason ? reason : L"", headers ? headers : L"");
        *response = made.Detach();
        return S_OK;
    }

private:
    std::optional<HRESULT> m_controller_failure;
};

}  // namespace

// Each call makes a separate environment. Views from two of them cannot be opener and new window
// to each other, as accept_new_window compares the environments.
ComPtr<ICoreWebView2Environment> make_environment(std::optional<HRESULT> controller_failure)
{
    return make<Environment>(controller_failure);
}

}  // namespace uvo::webview2_standin
