#!/usr/bin/python3
# Reads a running program's widgets and menus the way assistive technologies do, over AT-SPI.
#   atspi.py tree APP             the application's accessible tree, as JSON
#   atspi.py menu X Y [BUTTON]    clicks at X,Y with xdotool and prints the popup menu that
#                                 opens, as JSON: its items' roles, names and states
import json
import subprocess
import sys
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

warnings.simplefilter("ignore", DeprecationWarning)  # get_text_iface has no successor in 2.46


def describe(acc, depth=0):
    try:
        states = acc.get_state_set()
        node = {
            "role": acc.get_role_name(),
            "name": acc.get_name(),
            "showing": states.contains(Atspi.StateType.SHOWING),
            "enabled": states.contains(Atspi.StateType.ENABLED),
            "checked": states.contains(Atspi.StateType.CHECKED),
            "selected": states.contains(Atspi.StateType.SELECTED),
        }
        try:
            node["description"] = acc.get_description()
        except Exception:
            pass
        try:
            if acc.get_text_iface() is not None:
                node["text"] = Atspi.Text.get_text(acc, 0, Atspi.Text.get_character_count(acc))
        except Exception:
            pass
        try:
            r = acc.get_extents(Atspi.CoordType.SCREEN)
            node["extents"] = [r.x, r.y, r.width, r.height]
        except Exception:
            pass
    except Exception:
        return None
    if depth < 40:
        node["children"] = [
            d for d in (describe(acc.get_child_at_index(i), depth + 1)
                        for i in range(acc.get_child_count())) if d is not None
        ]
    return node


def find_app(name):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == name:
            return app
    return None


def tree(name):
    app = find_app(name)
    if app is None:
        print("null")
        return 1
    print(json.dumps(describe(app)))
    return 0


def menu(x, y, button="1"):
    found = {}
    loop = GLib.MainLoop()

    def on_event(event):
        source = event.source
        try:
            role = source.get_role_name()
        except Exception:
            return
        if role == "popup menu" and event.detail1 == 1 and "menu" not in found:
            found["menu"] = describe(source)
            GLib.idle_add(loop.quit)

    listener = Atspi.EventListener.new(on_event)
    listener.register("object:state-changed:showing")

    def click():
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", button], check=False)
        return False

    GLib.timeout_add(200, click)
    GLib.timeout_add(15000, loop.quit)
    loop.run()
    if "menu" not in found:
        print("null")
        return 1
    print(json.dumps(found["menu"]))
    return 0


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "tree":
        sys.exit(tree(sys.argv[2]))
    if len(sys.argv) >= 4 and sys.argv[1] == "menu":
        sys.exit(menu(*sys.argv[2:5]))
    sys.stderr.write(__doc__ or "usage: atspi.py tree APP | menu X Y [BUTTON]\n")
    sys.exit(2)
