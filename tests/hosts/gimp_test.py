# SPDX-License-Identifier: GPL-3.0-or-later
"""The GIMP plug-in against a stand-in gimpfu module and a stand-in editor.

Usage: python3 gimp_test.py PATH/TO/tessary.py
"""

import json
import os
import shutil
import stat
import sys
import tempfile
import types
import unittest

PLUGIN = sys.argv.pop(1) if len(sys.argv) > 1 else "hosts/gimp/tessary.py"


class Image:
    def __init__(self, number, filename=None, name="Untitled", dirty=False):
        self.ID, self.filename, self.name, self.dirty = number, filename, name, dirty


class FakeGimp:
    """What the plug-in may ask of GIMP, recorded."""

    def __init__(self):
        self.images, self.messages, self.displayed, self.loaded, self.saved = [], [], [], [], []
        self.registered = None
        gimp = types.SimpleNamespace(
            image_list=lambda: list(self.images),
            message=self.messages.append,
            progress_init=lambda text: None,
            Display=self.displayed.append)
        pdb = types.SimpleNamespace(
            gimp_image_is_dirty=lambda image: image.dirty,
            gimp_image_duplicate=lambda image: ("copy of", image),
            gimp_image_flatten=lambda image: ("layer of", image),
            file_tiff_save=self._save,
            gimp_image_delete=lambda image: None,
            gimp_file_load=self._load)
        self.module = types.ModuleType("gimpfu")
        self.module.__dict__.update(gimp=gimp, pdb=pdb, PF_IMAGE=1, PF_DRAWABLE=2,
                                    main=lambda: None, register=self._register)

    def _register(self, *arguments, **keywords):
        self.registered = (arguments, keywords)

    def _save(self, image, layer, filename, raw, compression):
        self.saved.append((image[1], filename, compression))
        with open(filename, "w") as copy:
            copy.write("pixels of %d" % image[1].ID)

    def _load(self, filename, raw):
        self.loaded.append(filename)
        return ("composite", filename)


class GimpPlugin(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.scratch)
        self.fake = FakeGimp()
        sys.modules["gimpfu"] = self.fake.module
        namespace = {"__name__": "tessary_plugin"}
        with open(PLUGIN) as source:
            exec(compile(source.read(), PLUGIN, "exec"), namespace)
        self.run_plugin = self.fake.registered[0][10]
        self.bin = os.path.join(self.scratch, "bin")
        os.mkdir(self.bin)
        self.tmp = os.path.join(self.scratch, "tmp")
        os.mkdir(self.tmp)
        environment = dict(os.environ)
        self.addCleanup(os.environ.update, environment)
        self.addCleanup(os.environ.clear)
        os.environ["PATH"] = self.bin + os.pathsep + os.environ["PATH"]
        os.environ["TMPDIR"] = self.tmp
        tempfile.tempdir = None
        self.addCleanup(setattr, tempfile, "tempdir", None)
        self.photos = os.path.join(self.scratch, "photos")
        os.mkdir(self.photos)

    # The stand-in editor (Python, as sys.executable) keeps its job and what each of its photos
    # held, then runs body with job and here.
    def editor(self, body):
        script = os.path.join(self.bin, "tessary")
        with open(script, "w") as editor:
            editor.write("#!%s\nimport json, os, shutil, sys\n"
                         "here = os.path.dirname(sys.argv[0])\n"
                         "shutil.copy(sys.argv[1], os.path.join(here, 'job.json'))\n"
                         "job = json.load(open(sys.argv[1]))\n"
                         "open(os.path.join(here, 'given'), 'w').write('\\n'.join("
                         "open(i['path']).read() for i in job['inputs']))\n%s\n"
                         % (sys.executable, body))
        os.chmod(script, stat.S_IRWXU)

    def job(self):
        with open(os.path.join(self.bin, "job.json")) as job:
            return json.load(job)

    def photo(self, name):
        path = os.path.join(self.photos, name)
        with open(path, "w") as photo:
            photo.write("file " + name)
        return path

    def test_registers_under_filters_combine(self):
        arguments, keywords = self.fake.registered
        self.assertEqual(keywords["menu"], "<Image>/Filters/Combine")
        self.assertEqual(arguments[7], "*")

    def test_saved_files_go_as_they_are_others_as_tiff_copies(self):
        first = Image(1, self.photo("IMG_1.jpg"))
        raw = Image(2, self.photo("IMG_2.NEF"))
        changed = Image(3, self.photo("IMG_3.tif"), dirty=True)
        unsaved = Image(4)
        # The filter is run on the first image; GIMP lists the newest first.
        self.fake.images = [unsaved, changed, raw, first]
        composite = os.path.join(self.photos, "IMG_1-Tessary.tif")
        self.editor("open(%r, 'w').close()\nopen(job['receipt'], 'w').write(%r)"
                    % (composite, composite))
        self.run_plugin(first, None)

        job = self.job()
        inputs = job["inputs"]
        self.assertEqual([i["name"] for i in inputs], ["IMG_1.jpg", "Untitled", "IMG_3.tif",
                                                       "IMG_2.NEF"])
        self.assertEqual(inputs[0]["path"], first.filename)
        self.assertEqual([i["original"] for i in inputs][0::2], [first.filename, changed.filename])
        self.assertEqual(inputs[3]["original"], raw.filename)
        for copy in inputs[1:]:
            self.assertTrue(copy["path"].endswith(".tif"), copy["path"])
            self.assertTrue(copy["path"].startswith(self.tmp), copy["path"])
        with open(os.path.join(self.bin, "given")) as given:
            self.assertEqual(given.read().split("\n"),
                             ["file IMG_1.jpg", "pixels of 4", "pixels of 3", "pixels of 2"])
        self.assertEqual([s[2] for s in self.fake.saved], [1, 1, 1])
        self.assertEqual(job["directory"], self.photos)
        self.assertEqual(job["host"], "GIMP")
        self.assertEqual(self.fake.loaded, [composite])
        self.assertEqual(self.fake.displayed, [("composite", composite)])
        self.assertEqual(os.listdir(self.tmp), [], "the job's folder is removed")

    def test_editor_failure_is_shown_and_nothing_opened(self):
        self.fake.images = [Image(1, self.photo("a.png")), Image(2, self.photo("b.png"))]
        self.editor("sys.stderr.write('Cannot open b.png.\\n')\nsys.exit(1)")
        self.run_plugin(self.fake.images[0], None)
        self.assertEqual(self.fake.messages, ["Cannot open b.png."])
        self.assertEqual(self.fake.loaded, [])

    def test_closing_without_saving_opens_nothing_and_says_nothing(self):
        self.fake.images = [Image(1, self.photo("a.png")), Image(2, self.photo("b.png"))]
        self.editor("sys.exit(0)")
        self.run_plugin(self.fake.images[0], None)
        self.assertEqual((self.fake.messages, self.fake.loaded), ([], []))

    def test_one_image_is_refused_before_the_editor_starts(self):
        self.fake.images = [Image(1, self.photo("a.png"))]
        self.editor("sys.exit(0)")
        self.run_plugin(self.fake.images[0], None)
        self.assertEqual(len(self.fake.messages), 1)
        self.assertTrue(self.fake.messages[0].startswith("Tessary needs at least two photos."))
        self.assertFalse(os.path.exists(os.path.join(self.bin, "job.json")))


if __name__ == "__main__":
    unittest.main()
