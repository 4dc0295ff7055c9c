#include <uvo/core/find_bar.h>

#include <string>

namespace uvo::core {

namespace {

shell::FindStep search(shell::FindBarEvent const& event, bool backwards)
{
    if (event.text.empty())
        return { shell::FindAction::Finish };
    if (event.text == event.searching)
        return { backwards ? shell::FindAction::Previous : shell::FindAction::Next };
    return { shell::FindAction::Search, std::string(event.text), false, true, backwards };
}

}  // namespace

shell::FindStep find_step(shell::FindBarEvent const& event)
{
    using shell::FindBarInput;
    switch (event.input) {
    case FindBarInput::Opened:
    case FindBarInput::TextChanged:
    case FindBarInput::NextMatch:
        return search(event, false);
    case FindBarInput::Return:
        return search(event, (event.modifiers & static_cast<std::uint8_t>(shell::Modifier::Shift)) != 0);
    case FindBarInput::PreviousMatch:
        return search(event, true);
    case FindBarInput::Escape:
        return { shell::FindAction::CloseBar };
    case FindBarInput::Closed:
        return { shell::FindAction::Finish };
    }
    return {};
}

}  // namespace uvo::core
