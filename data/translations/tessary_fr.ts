<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
<context>
    <name>Choices</name>
    <message>
        <source>TIFF (16-bit)</source>
        <translation>TIFF (16 bits)</translation>
    </message>
    <message>
        <source>DNG (linear)</source>
        <translation>DNG (linéaire)</translation>
    </message>
    <message>
        <source>JPEG</source>
        <translation>JPEG</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>Désactivé</translation>
    </message>
    <message>
        <source>Use reference photo</source>
        <translation>Utiliser la photo de référence</translation>
    </message>
    <message>
        <source>Extend nearby pixels</source>
        <translation>Prolonger les pixels voisins</translation>
    </message>
    <message>
        <source>Mean</source>
        <translation>Moyenne</translation>
    </message>
    <message>
        <source>Averages the photos by their opacities: the least noise.</source>
        <translation>Fait la moyenne des photos selon leur opacité : le moins de bruit.</translation>
    </message>
    <message>
        <source>Median</source>
        <translation>Médiane</translation>
    </message>
    <message>
        <source>Takes the middle value at each pixel, each photo weighted by its opacity: removes what passes through photos holding less than half of the total opacity.</source>
        <translation>Prend la valeur du milieu à chaque pixel, chaque photo pesant selon son opacité : supprime ce qui traverse des photos réunissant moins de la moitié de l’opacité totale.</translation>
    </message>
    <message>
        <source>Mean without outliers</source>
        <translation>Moyenne sans valeurs aberrantes</translation>
    </message>
    <message>
        <source>Averages the values that lie near the median: removes passers-by, keeps most of the mean’s noise reduction.</source>
        <translation>Fait la moyenne des valeurs proches de la médiane : supprime les passants et garde l’essentiel de la réduction du bruit de la moyenne.</translation>
    </message>
    <message>
        <source>Lighten</source>
        <translation>Éclaircir</translation>
    </message>
    <message>
        <source>Keeps the brightest value at each pixel: star trails and light paintings.</source>
        <translation>Garde la valeur la plus claire à chaque pixel : filés d’étoiles et light painting.</translation>
    </message>
    <message>
        <source>Darken</source>
        <translation>Assombrir</translation>
    </message>
    <message>
        <source>Keeps the darkest value at each pixel: removes bright passers-by from a dark scene.</source>
        <translation>Garde la valeur la plus sombre à chaque pixel : supprime les passants clairs d’une scène sombre.</translation>
    </message>
    <message>
        <source>Focus stack</source>
        <translation>Empilement de mise au point</translation>
    </message>
    <message>
        <source>Takes each place from the photo in which it is sharpest: near and far in focus at once.</source>
        <translation>Prend chaque endroit de la photo où il est le plus net : le proche et le lointain nets à la fois.</translation>
    </message>
    <message>
        <source>Fuse exposures</source>
        <translation>Fusionner les expositions</translation>
    </message>
    <message>
        <source>Takes each place from the photos that expose it best: the highlights of the darker frames, the shadows of the brighter ones.</source>
        <translation>Prend chaque endroit des photos qui l’exposent le mieux : les hautes lumières des vues plus sombres, les ombres des plus claires.</translation>
    </message>
    <message>
        <source>Merge to HDR</source>
        <translation>Fusion HDR</translation>
    </message>
    <message>
        <source>Merges bracketed exposures into one image of the whole range: each value counts by how well its photo exposed it.</source>
        <translation>Fusionne des expositions en bracketing en une image de toute la plage : chaque valeur compte selon la qualité de son exposition dans sa photo.</translation>
    </message>
</context>
<context>
    <name>EditorView</name>
    <message>
        <source>Format</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Save As…</source>
        <translation>Enregistrer sous…</translation>
    </message>
    <message>
        <source>Tessary</source>
        <translation>Tessary</translation>
    </message>
</context>
<context>
    <name>EditorWindow</name>
    <message>
        <source>&amp;View</source>
        <translation>A&amp;ffichage</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Fichier</translation>
    </message>
    <message>
        <source>Save As…</source>
        <translation>Enregistrer sous…</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Fermer</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Quitter</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>É&amp;dition</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Redo</source>
        <translation>Rétablir</translation>
    </message>
</context>
<context>
    <name>Messages</name>
    <message>
        <source>Preparing preview…</source>
        <translation>Préparation de l’aperçu…</translation>
    </message>
    <message>
        <source>Preview unavailable</source>
        <translation>Aperçu indisponible</translation>
    </message>
    <message>
        <source>Rendering full-resolution composite…</source>
        <translation>Calcul de l’image composite en pleine résolution…</translation>
    </message>
    <message>
        <source>Blending %1…</source>
        <translation>Fusion de %1…</translation>
    </message>
    <message>
        <source>Saving %1…</source>
        <translation>Enregistrement de %1…</translation>
    </message>
    <message>
        <source>Aligning %1…</source>
        <translation>Alignement de %1…</translation>
    </message>
    <message>
        <source>Blending %1 of %2</source>
        <translation>Fusion : %1 sur %2</translation>
    </message>
    <message>
        <source>Saving %1</source>
        <translation>Enregistrement de %1</translation>
    </message>
    <message>
        <source>Tessary needs at least two photos.</source>
        <translation>Tessary a besoin d’au moins deux photos.</translation>
    </message>
    <message>
        <source>Cannot open %1.</source>
        <translation>Impossible d’ouvrir %1.</translation>
    </message>
    <message>
        <source>Cannot read %1.</source>
        <translation>Impossible de lire %1.</translation>
    </message>
    <message>
        <source>Cannot preview %1.</source>
        <translation>Impossible d’afficher un aperçu de %1.</translation>
    </message>
    <message>
        <source>Cannot render %1.</source>
        <translation>Impossible de calculer %1.</translation>
    </message>
    <message>
        <source>Cannot finish the composite.</source>
        <translation>Impossible de terminer l’image composite.</translation>
    </message>
    <message>
        <source>Cannot allocate the output image.</source>
        <translation>Pas assez de mémoire pour l’image de sortie.</translation>
    </message>
    <message>
        <source>Cannot allocate the composite at this resolution.</source>
        <translation>Pas assez de mémoire pour l’image composite à cette résolution.</translation>
    </message>
    <message>
        <source>Cannot allocate the white-edge mask.</source>
        <translation>Pas assez de mémoire pour le masque des bords blancs.</translation>
    </message>
    <message>
        <source>Cannot allocate the white-edge extension.</source>
        <translation>Pas assez de mémoire pour prolonger les bords blancs.</translation>
    </message>
    <message>
        <source>Cannot render the extended frame.</source>
        <translation>Impossible de calculer l’image prolongée.</translation>
    </message>
    <message>
        <source>Set at least one opacity above 0%.</source>
        <translation>Réglez au moins une opacité au-dessus de 0 %.</translation>
    </message>
    <message>
        <source>The reference photo must match the frame dimensions.</source>
        <translation>La photo de référence doit avoir les dimensions de l’image.</translation>
    </message>
    <message>
        <source>Cannot create the output file.</source>
        <translation>Impossible de créer le fichier de sortie.</translation>
    </message>
    <message>
        <source>Cannot encode the output file.</source>
        <translation>Impossible d’encoder le fichier de sortie.</translation>
    </message>
    <message>
        <source>Choose a new filename to protect the selected photos.</source>
        <translation>Choisissez un nouveau nom de fichier pour protéger les photos sélectionnées.</translation>
    </message>
    <message>
        <source>No available filename. Choose a name with Save As.</source>
        <translation>Aucun nom de fichier libre. Choisissez un nom avec « Enregistrer sous… ».</translation>
    </message>
    <message>
        <source>A file with that name appeared while saving. Choose a different filename.</source>
        <translation>Un fichier de ce nom est apparu pendant l’enregistrement. Choisissez un autre nom de fichier.</translation>
    </message>
    <message>
        <source>The composite is too large for this DNG encoder. Choose TIFF or JPEG.</source>
        <translation>L’image composite est trop grande pour cet encodeur DNG. Choisissez TIFF ou JPEG.</translation>
    </message>
    <message>
        <source>Could not save to %1.</source>
        <translation>Impossible d’enregistrer dans %1.</translation>
    </message>
    <message>
        <source>The composite was saved to %1. %2 could not receive its path. Import the file manually.</source>
        <translation>L’image composite a été enregistrée sous %1. %2 n’a pas pu recevoir son chemin. Importez le fichier vous-même.</translation>
    </message>
    <message>
        <source>The composite was saved to %1. Its path could not be recorded.</source>
        <translation>L’image composite a été enregistrée sous %1. Son chemin n’a pas pu être noté.</translation>
    </message>
    <message>
        <source>The composite was saved to %1 and its path was passed to %2, but the disk did not confirm that they are stored (%3). Check the file before you rely on it; do not import it again.</source>
        <translation>L’image composite a été enregistrée sous %1 et son chemin transmis à %2, mais le disque n’a pas confirmé qu’ils sont stockés (%3). Vérifiez le fichier avant de vous y fier ; ne l’importez pas une seconde fois.</translation>
    </message>
    <message>
        <source>The composite was saved to %1 and its path recorded, but the disk did not confirm that they are stored (%2). Check the file before you rely on it.</source>
        <translation>L’image composite a été enregistrée sous %1 et son chemin noté, mais le disque n’a pas confirmé qu’ils sont stockés (%2). Vérifiez le fichier avant de vous y fier.</translation>
    </message>
    <message>
        <source>The composite was saved to %1, but the disk did not confirm that it is stored (%2). %3 could not receive its path. Check the file, then import it manually.</source>
        <translation>L’image composite a été enregistrée sous %1, mais le disque n’a pas confirmé qu’elle est stockée (%2). %3 n’a pas pu recevoir son chemin. Vérifiez le fichier, puis importez-le vous-même.</translation>
    </message>
    <message>
        <source>The composite was saved to %1, but the disk did not confirm that it is stored (%2). Check the file before you rely on it.</source>
        <translation>L’image composite a été enregistrée sous %1, mais le disque n’a pas confirmé qu’elle est stockée (%2). Vérifiez le fichier avant de vous y fier.</translation>
    </message>
    <message>
        <source>Choose a new filename: this is the job’s receipt file.</source>
        <translation>Choisissez un nouveau nom de fichier : c’est le fichier de reçu de la tâche.</translation>
    </message>
    <message>
        <source>The receipt file %1 is one of the job’s photos.</source>
        <translation>Le fichier de reçu %1 est l’une des photos de la tâche.</translation>
    </message>
    <message>
        <source>The receipt file %1 is a folder.</source>
        <translation>Le fichier de reçu %1 est un dossier.</translation>
    </message>
    <message>
        <source>The receipt file is the composite.</source>
        <translation>Le fichier de reçu est l’image composite elle-même.</translation>
    </message>
    <message>
        <source>Tessary stopped at an unexpected internal error.</source>
        <translation>Tessary s’est arrêté sur une erreur interne inattendue.</translation>
    </message>
    <message>
        <source>tessary-open: %1</source>
        <translation>tessary-open : %1</translation>
    </message>
    <message>
        <source>Not enough memory</source>
        <translation>Mémoire insuffisante</translation>
    </message>
    <message>
        <source>Not enough memory for this photo</source>
        <translation>Mémoire insuffisante pour cette photo</translation>
    </message>
    <message>
        <source>Not enough memory for a %1-megapixel photo</source>
        <translation>Mémoire insuffisante pour une photo de %1 mégapixels</translation>
    </message>
    <message>
        <source>The image has no pixels</source>
        <translation>L’image ne contient aucun pixel</translation>
    </message>
    <message>
        <source>The image has no samples</source>
        <translation>L’image ne contient aucun canal</translation>
    </message>
    <message>
        <source>The image has fewer strips than rows to fill</source>
        <translation>L’image a moins de bandes que de lignes à remplir</translation>
    </message>
    <message>
        <source>Strip %1 of %2 is missing or lies outside the file</source>
        <translation>La bande %1 sur %2 manque ou se trouve hors du fichier</translation>
    </message>
    <message>
        <source>Tile %1 of %2 is missing or lies outside the file</source>
        <translation>La tuile %1 sur %2 manque ou se trouve hors du fichier</translation>
    </message>
    <message>
        <source>Not a regular file</source>
        <translation>Ce n’est pas un fichier ordinaire</translation>
    </message>
    <message>
        <source>Not a readable TIFF file</source>
        <translation>Ce n’est pas un fichier TIFF lisible</translation>
    </message>
    <message>
        <source>Not a JPEG, PNG, TIFF, HEIF, WebP or camera raw file</source>
        <translation>Ce n’est pas un fichier JPEG, PNG, TIFF, HEIF, WebP ou RAW</translation>
    </message>
</context>
<context>
    <name>PhotoRow</name>
    <message>
        <source>Hold to see this photo alone</source>
        <translation>Maintenir pour voir cette photo seule</translation>
    </message>
    <message>
        <source>Remove from job</source>
        <translation>Retirer de la tâche</translation>
    </message>
    <message>
        <source>Double-click to type the opacity</source>
        <translation>Double-cliquez pour saisir l’opacité</translation>
    </message>
    <message>
        <source>%1 opacity in percent</source>
        <translation>Opacité de %1 en pour cent</translation>
    </message>
    <message>
        <source>Type an opacity from 0 to 100.</source>
        <translation>Saisissez une opacité de 0 à 100.</translation>
    </message>
    <message>
        <source>%1 opacity</source>
        <translation>Opacité de %1</translation>
    </message>
    <message>
        <source>Reference photo</source>
        <translation>Photo de référence</translation>
    </message>
    <message>
        <source>Sets the canvas size</source>
        <translation>Fixe la taille de l’image</translation>
    </message>
    <message>
        <source>Not aligned</source>
        <translation>Non aligné</translation>
    </message>
    <message>
        <source>Move %1 up</source>
        <translation>Monter %1</translation>
    </message>
    <message>
        <source>Move %1 down</source>
        <translation>Descendre %1</translation>
    </message>
    <message>
        <source>Move layer up</source>
        <translation>Monter le calque</translation>
    </message>
    <message>
        <source>Move layer down</source>
        <translation>Descendre le calque</translation>
    </message>
    <message>
        <source>Gaps only</source>
        <translation>Vides uniquement</translation>
    </message>
    <message>
        <source>Exposure relative to the photo that sets the canvas</source>
        <translation>Exposition par rapport à la photo qui fixe la taille de l’image</translation>
    </message>
    <message>
        <source>%1 exposure</source>
        <translation>Exposition de %1</translation>
    </message>
</context>
<context>
    <name>PreviewPane</name>
    <message>
        <source>Preparing preview…</source>
        <translation>Préparation de l’aperçu…</translation>
    </message>
    <message>
        <source>Save progress</source>
        <translation>Progression de l’enregistrement</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Cancel the save</source>
        <translation>Annuler l’enregistrement</translation>
    </message>
    <message>
        <source>Stop saving and go back to the settings (Esc)</source>
        <translation>Arrêter l’enregistrement et revenir aux réglages (Échap)</translation>
    </message>
    <message>
        <source>Set at least one blend photo above 0%.</source>
        <translation>Réglez au moins une photo de la fusion au-dessus de 0 %.</translation>
    </message>
    <message>
        <source>Composite preview</source>
        <translation>Aperçu de l’image composite</translation>
    </message>
    <message>
        <source>Showing %1 alone</source>
        <translation>Seule %1 est affichée</translation>
    </message>
</context>
<context>
    <name>QFileDialog</name>
    <message>
        <source>Save</source>
        <translation>Enregistrer</translation>
    </message>
</context>
<context>
    <name>SaveDialog</name>
    <message>
        <source>“%1” already exists. Do you want to replace it?</source>
        <translation>« %1 » existe déjà. Voulez-vous le remplacer ?</translation>
    </message>
    <message>
        <source>Tessary</source>
        <translation>Tessary</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>Remplacer</translation>
    </message>
</context>
<context>
    <name>Sidebar</name>
    <message>
        <source>Higher percentages give a photo more weight. 0% hides it.</source>
        <translation>Plus le pourcentage est élevé, plus la photo pèse. 0 % la masque.</translation>
    </message>
    <message>
        <source>Photo opacity</source>
        <translation>Opacité</translation>
    </message>
    <message>
        <source>Reset opacity</source>
        <translation>Réinitialiser l’opacité</translation>
    </message>
    <message>
        <source>White edges</source>
        <translation>Bords blancs</translation>
    </message>
    <message>
        <source>Reference photo</source>
        <translation>Photo de référence</translation>
    </message>
    <message>
        <source>Use reference only for gaps</source>
        <translation>N’utiliser la référence que pour les vides</translation>
    </message>
    <message>
        <source>Align photos</source>
        <translation>Aligner les photos</translation>
    </message>
    <message>
        <source>Blend</source>
        <translation>Empilement</translation>
    </message>
    <message>
        <source>Outlier threshold</source>
        <translation>Seuil des valeurs aberrantes</translation>
    </message>
    <message>
        <source>Values further than this many standard deviations from the median are left out.</source>
        <translation>Les valeurs éloignées de la médiane de plus de ce nombre d’écarts types sont écartées.</translation>
    </message>
    <message>
        <source>Choose full-frame original…</source>
        <translation>Choisir l’original plein cadre…</translation>
    </message>
    <message>
        <source>Match exposures</source>
        <translation>Égaliser les expositions</translation>
    </message>
    <message>
        <source>Brings every photo to the exposure of the photo that sets the canvas before they are blended.</source>
        <translation>Ramène chaque photo à l’exposition de la photo qui fixe la taille de l’image avant de les mélanger.</translation>
    </message>
</context>
<context>
    <name>TextFormat</name>
    <message>
        <source>%1 percent</source>
        <translation>%1 pour cent</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Enregistrer</translation>
    </message>
    <message>
        <source>Save to %1</source>
        <translation>Enregistrer dans %1</translation>
    </message>
    <message>
        <source>Save beside the active source photo.</source>
        <translation>Enregistrer à côté de la photo source active.</translation>
    </message>
    <message>
        <source>Save beside the active source photo and import into %1.</source>
        <translation>Enregistrer à côté de la photo source active et importer dans %1.</translation>
    </message>
</context>
<context>
    <name>ZoomView</name>
    <message>
        <source>Composite preview</source>
        <translation>Aperçu de l’image composite</translation>
    </message>
    <message>
        <source> · Fitted preview while full resolution renders…</source>
        <translation> · Aperçu ajusté pendant le calcul en pleine résolution…</translation>
    </message>
    <message>
        <source> · Fitted preview</source>
        <translation> · Aperçu ajusté</translation>
    </message>
    <message>
        <source>Fit in window</source>
        <translation>Ajuster à la fenêtre</translation>
    </message>
    <message>
        <source>Actual pixels</source>
        <translation>Pixels réels</translation>
    </message>
    <message>
        <source>Zoom to 200%</source>
        <translation>Zoomer à 200 %</translation>
    </message>
    <message>
        <source>Zoom in</source>
        <translation>Zoom avant</translation>
    </message>
    <message>
        <source>Zoom out</source>
        <translation>Zoom arrière</translation>
    </message>
</context>
</TS>
