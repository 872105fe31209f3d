# "Copy to several folders with Fanout" in the context menu of Files (Nautilus), through
# nautilus-python (Debian package python3-nautilus): opens Fanout with the chosen files and
# folders as its sources, as "fanout %F" does from the desktop entry.
import os
import subprocess

from gi.repository import GObject, Nautilus

LABELS = {
    "en": "Copy to several folders with Fanout",
    "zh": "用 Fanout 复制到多个文件夹",
}


def label(environ=os.environ):
    """The menu label in the first language the locale variables name, in gettext's order."""
    for name in ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"):
        value = environ.get(name, "")
        if not value:
            continue
        for locale in value.split(":"):
            language = locale.split("_")[0].split(".")[0].split("@")[0]
            if language in LABELS:
                return LABELS[language]
        if name != "LANGUAGE":
            break
    return LABELS["en"]


def local_paths(files):
    """The local paths of the chosen items; items without one (a share not mounted) are left out."""
    paths = []
    for item in files:
        location = item.get_location()
        path = location.get_path() if location is not None else None
        if path:
            paths.append(path)
    return paths


class FanoutMenu(GObject.GObject, Nautilus.MenuProvider):
    # Nautilus 43 and later pass (files); earlier versions (window, files).
    def get_file_items(self, *args):
        paths = local_paths(args[-1])
        if not paths:
            return []
        item = Nautilus.MenuItem(name="Fanout::CopyToSeveralFolders", label=label(), icon="fanout")
        item.connect("activate", self.open_fanout, paths)
        return [item]

    def open_fanout(self, _item, paths):
        subprocess.Popen(["fanout", "--", *paths], start_new_session=True)
