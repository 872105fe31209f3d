#!/usr/bin/env python3
"""The Files (Nautilus) menu extension, loaded under stand-ins for nautilus-python's modules:
its item's label in each language, that choosing it starts "fanout -- PATH..." with the chosen
items' local paths (in both calling conventions), and no item when nothing chosen is local.
usage: nautilus_extension_test.py EXTENSION.py"""
import importlib.util
import sys
import types
import unittest
from unittest import mock

EXTENSION = sys.argv.pop(1)


class MenuItem:
    def __init__(self, name, label, icon):
        self.name, self.label, self.icon = name, label, icon
        self.handlers = []

    def connect(self, signal, handler, *data):
        self.handlers.append((signal, handler, data))

    def activate(self):
        for signal, handler, data in self.handlers:
            if signal == "activate":
                handler(self, *data)


def load_extension():
    gi = types.ModuleType("gi")
    repository = types.ModuleType("gi.repository")
    repository.GObject = types.SimpleNamespace(GObject=type("GObject", (), {}))
    repository.Nautilus = types.SimpleNamespace(MenuProvider=type("MenuProvider", (), {}), MenuItem=MenuItem)
    gi.repository = repository
    with mock.patch.dict(sys.modules, {"gi": gi, "gi.repository": repository}):
        found = importlib.util.spec_from_file_location("fanout_nautilus", EXTENSION)
        module = importlib.util.module_from_spec(found)
        found.loader.exec_module(module)
    return module


class Location:
    def __init__(self, path):
        self.path = path

    def get_path(self):
        return self.path


class FileInfo:
    def __init__(self, path):
        self.location = Location(path)

    def get_location(self):
        return self.location


class NautilusExtensionTest(unittest.TestCase):
    def setUp(self):
        self.ext = load_extension()

    def test_label_follows_the_locale(self):
        rows = [
            ({}, "Copy to several folders with Fanout"),
            ({"LANG": "C.UTF-8"}, "Copy to several folders with Fanout"),
            ({"LANG": "zh_CN.UTF-8"}, "用 Fanout 复制到多个文件夹"),
            ({"LANG": "en_US.UTF-8", "LC_MESSAGES": "zh_TW.UTF-8"}, "用 Fanout 复制到多个文件夹"),
            ({"LANG": "zh_CN.UTF-8", "LC_ALL": "en_GB.UTF-8"}, "Copy to several folders with Fanout"),
            ({"LANG": "en_US.UTF-8", "LANGUAGE": "de:zh_CN"}, "用 Fanout 复制到多个文件夹"),
        ]
        for environ, want in rows:
            with self.subTest(environ=environ):
                self.assertEqual(self.ext.label(environ), want)

    def test_choosing_the_item_opens_fanout_with_the_chosen_paths(self):
        files = [FileInfo("/home/u/report.pdf"), FileInfo(None), FileInfo("/home/u/-a folder")]
        for args in ((files,), ("window", files)):
            with self.subTest(arguments=len(args)):
                items = self.ext.FanoutMenu().get_file_items(*args)
                self.assertEqual(len(items), 1)
                self.assertEqual(items[0].icon, "fanout")
                with mock.patch.object(self.ext.subprocess, "Popen") as popen:
                    items[0].activate()
                popen.assert_called_once()
                self.assertEqual(popen.call_args.args[0], ["fanout", "--", "/home/u/report.pdf", "/home/u/-a folder"])

    def test_no_item_without_a_local_path(self):
        self.assertEqual(self.ext.FanoutMenu().get_file_items([FileInfo(None)]), [])
        self.assertEqual(self.ext.FanoutMenu().get_file_items([]), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
