"""The layer check finds upward includes and folders without a place."""
import os
import tempfile
import unittest

from check_layers import layer_faults

ORDER = ["platform", "app", "storage", "ui"]


class LayerCheck(unittest.TestCase):
    def tree(self, files):
        root = tempfile.mkdtemp(prefix="tarnel-layers-")
        self.addCleanup(lambda: __import__("shutil").rmtree(root))
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        return root

    def test_cases(self):
        cases = [
            ("own and lower folders", {"storage/a.cpp": '#include "storage/a.h"\n#include "app/b.h"\n'
                                                         '#include "platform/c.h"\n#include <wx/log.h>\n'}, []),
            ("upward include", {"app/a.cpp": '#include "platform/p.h"\n  #  include "ui/tray.h"\n'},
             ["app/a.cpp: includes ui/, a layer above app/"]),
            ("upward include in a header of a sub-folder",
             {"storage/deep/x.h": '#include "storage/y.h"\n#include "ui/z.h"\n'},
             ["storage/deep/x.h: includes ui/, a layer above storage/"]),
            ("folder without a place", {"mp3/c.cpp": '#include "app/a.h"\n'},
             ["mp3: folder has no place in the layer order"]),
            ("include of a folder without a place", {"ui/t.cpp": '#include "mp3/c.h"\n'},
             ["ui/t.cpp: includes mp3/, which has no place in the layer order"]),
            ("files that are not sources", {"ui/notes.txt": '#include "zzz/q.h"\n'}, []),
        ]
        for name, files, expected in cases:
            with self.subTest(name):
                self.assertEqual(layer_faults(self.tree(files), ORDER), expected)


if __name__ == "__main__":
    unittest.main()
