#!/usr/bin/env python2
# SPDX-License-Identifier: GPL-3.0-or-later
"""Tessary for GIMP 2.10: Filters > Combine > Blend Open Images with Tessary.

Sends every open image to the Tessary editor as one job and, when a composite is saved there,
opens it in GIMP. An image saved as a JPEG, TIFF, PNG or WebP file and unchanged since is sent
as that file; any other is sent as a TIFF copy of its flattened pixels, made in a temporary
folder. The composite is saved beside the first open image that has a file (in that temporary
folder when none has), named after it.

Installation (GIMP 2.10 with Python-Fu): copy this file into the plug-ins folder shown in
Edit > Preferences > Folders > Plug-ins (for example ~/.config/GIMP/2.10/plug-ins/), make it
executable and restart GIMP. The tessary program must be on the PATH.
"""

import json
import os
import shutil
import subprocess
import tempfile

from gimpfu import PF_IMAGE, PF_DRAWABLE, gimp, main, pdb, register

# What Tessary decodes as it is; anything else goes as a TIFF copy.
READABLE = (".jpg", ".jpeg", ".tif", ".tiff", ".png", ".webp")


def _display_name(image):
    return os.path.basename(image.filename) if image.filename else image.name


def _file_for(image, folder, number):
    """A file of image that Tessary can read: its own, or a TIFF copy in folder."""
    own = image.filename
    if own and own.lower().endswith(READABLE) and not pdb.gimp_image_is_dirty(image):
        return own
    stem = os.path.splitext(_display_name(image))[0] or "image"
    copy = os.path.join(folder, "%d-%s.tif" % (number, stem))
    duplicate = pdb.gimp_image_duplicate(image)
    try:
        layer = pdb.gimp_image_flatten(duplicate)
        pdb.file_tiff_save(duplicate, layer, copy, copy, 1)  # LZW, at the image's precision
    finally:
        pdb.gimp_image_delete(duplicate)
    return copy


def manifest_for(images, folder, receipt):
    """The job for images: each photo named as GIMP shows it; its own file is its original."""
    inputs = []
    for number, image in enumerate(images):
        path = _file_for(image, folder, number)
        inputs.append({"path": path, "name": _display_name(image),
                       "original": image.filename or path})
    saved = [image.filename for image in images if image.filename]
    directory = os.path.dirname(saved[0]) if saved else folder
    # "host" names GIMP in the editor's texts ("Save to GIMP"), as it opens the composite.
    return {"host": "GIMP", "inputs": inputs, "receipt": receipt, "directory": directory}


def blend_open_images(image, drawable):
    images = list(gimp.image_list())
    # The image the filter was chosen on leads: it names the composite.
    images.sort(key=lambda other: other.ID != image.ID)
    if len(images) < 2:
        gimp.message("Tessary needs at least two photos. Open the photos to blend first.")
        return
    folder = tempfile.mkdtemp(prefix="tessary-gimp-")
    receipt = os.path.join(folder, "receipt")
    manifest = os.path.join(folder, "job.json")
    keep_folder = False
    try:
        gimp.progress_init("Blending in Tessary...")
        with open(manifest, "w") as job:
            json.dump(manifest_for(images, folder, receipt), job)
        try:
            process = subprocess.Popen(["tessary", manifest], stderr=subprocess.PIPE)
        except OSError as error:
            gimp.message("Tessary could not be started: %s" % error)
            return
        errors = process.communicate()[1].decode("utf-8", "replace")
        saved = ""
        if os.path.exists(receipt):
            with open(receipt) as text:
                saved = text.read()
        if saved:
            keep_folder = saved.startswith(folder + os.sep)
            composite = pdb.gimp_file_load(saved, saved)
            gimp.Display(composite)
        elif process.returncode != 0:
            lines = [line for line in errors.splitlines() if line.strip()]
            gimp.message(lines[-1] if lines else "Tessary could not be started.")
    finally:
        # A composite saved in the temporary folder stays there with it.
        if not keep_folder:
            shutil.rmtree(folder, ignore_errors=True)


register(
    "python-fu-tessary-blend",
    "Blend the open images into one composite with Tessary",
    "Sends every open image to the Tessary editor and opens the composite saved there.",
    "Tessary developers", "GPL-3.0-or-later", "2024",
    "Blend Open Images with _Tessary...",
    "*",
    [(PF_IMAGE, "image", "Input image", None), (PF_DRAWABLE, "drawable", "Input drawable", None)],
    [],
    blend_open_images,
    menu="<Image>/Filters/Combine")

main()
