"""Spelling in editable fields, in the user's languages (French when the
locale names none): a word the dictionary does not know is underlined in
red, a known one is not. The dictionaries wait for the first selection
(the caret in a field)."""

from pathlib import Path

import pytest

from harness import settle, wait_until


def red_pixels(desktop, w):
    _, _, data = desktop.pixels(w)
    return sum(1 for r, g, b in zip(data[0::3], data[1::3], data[2::3]) if r > 180 and g < 90 and b < 90)


def type_text(desktop, text):
    names = {" ": "space"}
    for ch in text:
        desktop.key(names.get(ch, ch))


@pytest.mark.parametrize("env, known, unknown", [
    ({}, "bonjour ", "bonjuor "),
    ({"LANGUAGE": "en_US"}, "hello ", "bonjour "),
], ids=["french by default", "the user's english"])
def test_unknown_words_are_underlined(launch, app_server, desktop, env, known, unknown):
    app_server.root_page = "spell.html"
    a = launch(env=env)
    w = a.wait_active()
    app_server.wait_report(kind="spell", timeout=30)
    settle(0.5)
    type_text(desktop, known)
    settle(1.5)
    assert red_pixels(desktop, w) == 0
    type_text(desktop, unknown)
    wait_until(lambda: red_pixels(desktop, w) > 10, 10, 0.5, what="the red underline")


def spelling_loaded(pid):
    return "enchant_hunspell" in Path(f"/proc/{pid}/maps").read_text()


def test_a_page_that_is_only_read_loads_no_dictionary(app, desktop):
    # The app page has no field: drawn and left alone, it has no selection
    # and never needs them.
    app.wait_active()
    settle(2.0)
    assert not spelling_loaded(app.pid)
