"""Prints, for each whole-program test file named, one line per test class
it defines: "test_x ClassName". CMake makes each line a test of its own, so
the classes run in parallel. A file that cannot be loaded here prints
"test_x" alone and runs whole, so its failure shows when it runs."""

import importlib
import os
import sys
import unittest


def classes_of(path):
    name = os.path.splitext(os.path.basename(path))[0]
    try:
        module = importlib.import_module(name)
    except Exception:  # whatever stops it here, the file runs whole
        return None
    found = []
    for suite in unittest.defaultTestLoader.loadTestsFromModule(module):
        for test in suite:
            cls = type(test)
            if cls.__module__ == name and cls.__name__ not in found:
                found.append(cls.__name__)
    return found


def main(paths):
    sys.dont_write_bytecode = True
    for path in paths:
        sys.path.insert(0, os.path.dirname(os.path.abspath(path)))
        name = os.path.splitext(os.path.basename(path))[0]
        found = classes_of(path)
        if not found:
            print(name)
        for cls in found or []:
            print(name, cls)


if __name__ == "__main__":
    main(sys.argv[1:])
