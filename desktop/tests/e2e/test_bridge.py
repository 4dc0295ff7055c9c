"""The page-facing object __UVO_DESKTOP__, as the app page and its frames see it."""

from harness import APP_ORIGIN, APP_PORT, OTHER_ORIGIN, settle


def test_values_and_read_only(app):
    bridge = app.page["bridge"]
    assert bridge["has"] == "object"
    assert bridge["value"] == {"version": "0.1.0", "platform": "linux"}
    assert bridge["keys"] == ["platform", "version"]
    assert bridge["types"] == {"version": "string", "platform": "string"}
    assert bridge["descriptor"] == {"writable": False, "enumerable": False, "configurable": False}
    assert bridge["frozen"] is True
    # Sloppy-mode writes are ignored, delete fails, strict mode throws.
    assert bridge["after_sloppy"] == bridge["value"]
    assert bridge["delete_result"] is False
    assert bridge["after_delete"] == "object"
    assert bridge["strict_throws"] == {
        "assign_global": True, "assign_field": True, "add_field": True,
        "delete_global": True, "redefine": True}
    assert bridge["final"] == bridge["value"]
    assert app.page["top"] is True


FRAMES = [
    # name, server it reports to, origin it has
    ("same", "app", APP_ORIGIN),                      # the top-level document's own origin
    ("localhost", "app", f"http://localhost:{APP_PORT}"),  # same server, another host
    ("other", "other", OTHER_ORIGIN),                 # another port
    ("srcdoc", "app", APP_ORIGIN),                    # inherits the app origin
    ("blob", "app", APP_ORIGIN),                      # inherits the app origin
]


def test_frames_have_no_object_and_open_nothing(app, app_server, other_server, home):
    # The bridge script runs in the top-level document only: no frame has the
    # object, not even those whose origin is the app origin. Frames are the
    # page's own business: none of them goes to the system opener.
    seen = {}
    for name, server, origin in FRAMES:
        source = app_server if server == "app" else other_server
        r = source.wait_report(kind="frame", name=name, timeout=15)
        seen[name] = (r["has"], r.get("frame_origin", r["origin"]))
    assert seen == {name: ("undefined", origin) for name, _, origin in FRAMES}
    settle(1.0)  # the opener would start a process; give it the time to show
    assert home.opened() == []
