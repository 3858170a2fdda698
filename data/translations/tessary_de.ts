<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>Choices</name>
    <message>
        <source>TIFF (16-bit)</source>
        <translation>TIFF (16 Bit)</translation>
    </message>
    <message>
        <source>DNG (linear)</source>
        <translation>DNG (linear)</translation>
    </message>
    <message>
        <source>JPEG</source>
        <translation>JPEG</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>Aus</translation>
    </message>
    <message>
        <source>Use reference photo</source>
        <translation>Referenzfoto verwenden</translation>
    </message>
    <message>
        <source>Extend nearby pixels</source>
        <translation>Benachbarte Pixel fortsetzen</translation>
    </message>
    <message>
        <source>Mean</source>
        <translation>Mittelwert</translation>
    </message>
    <message>
        <source>Averages the photos by their opacities: the least noise.</source>
        <translation>Mittelt die Fotos nach ihrer Deckkraft: das geringste Rauschen.</translation>
    </message>
    <message>
        <source>Median</source>
        <translation>Median</translation>
    </message>
    <message>
        <source>Takes the middle value at each pixel, each photo weighted by its opacity: removes what passes through photos holding less than half of the total opacity.</source>
        <translation>Nimmt an jedem Pixel den mittleren Wert, jedes Foto nach seiner Deckkraft gewichtet: entfernt, was durch Fotos läuft, die zusammen weniger als die Hälfte der gesamten Deckkraft haben.</translation>
    </message>
    <message>
        <source>Mean without outliers</source>
        <translation>Mittelwert ohne Ausreißer</translation>
    </message>
    <message>
        <source>Averages the values that lie near the median: removes passers-by, keeps most of the mean’s noise reduction.</source>
        <translation>Mittelt die Werte nahe dem Median: entfernt Passanten und behält den Großteil der Rauschminderung des Mittelwerts.</translation>
    </message>
    <message>
        <source>Lighten</source>
        <translation>Aufhellen</translation>
    </message>
    <message>
        <source>Keeps the brightest value at each pixel: star trails and light paintings.</source>
        <translation>Behält an jedem Pixel den hellsten Wert: Sternspuren und Lichtmalerei.</translation>
    </message>
    <message>
        <source>Darken</source>
        <translation>Abdunkeln</translation>
    </message>
    <message>
        <source>Keeps the darkest value at each pixel: removes bright passers-by from a dark scene.</source>
        <translation>Behält an jedem Pixel den dunkelsten Wert: entfernt helle Passanten aus einer dunklen Szene.</translation>
    </message>
    <message>
        <source>Focus stack</source>
        <translation>Fokus-Stapel</translation>
    </message>
    <message>
        <source>Takes each place from the photo in which it is sharpest: near and far in focus at once.</source>
        <translation>Nimmt jede Stelle aus dem Foto, in dem sie am schärfsten ist: Nah und Fern zugleich scharf.</translation>
    </message>
    <message>
        <source>Fuse exposures</source>
        <translation>Belichtungen verschmelzen</translation>
    </message>
    <message>
        <source>Takes each place from the photos that expose it best: the highlights of the darker frames, the shadows of the brighter ones.</source>
        <translation>Nimmt jede Stelle aus den Fotos, die sie am besten belichten: die Lichter der dunkleren Aufnahmen, die Schatten der helleren.</translation>
    </message>
    <message>
        <source>Merge to HDR</source>
        <translation>Zu HDR zusammenführen</translation>
    </message>
    <message>
        <source>Merges bracketed exposures into one image of the whole range: each value counts by how well its photo exposed it.</source>
        <translation>Führt Belichtungsreihen zu einem Bild des ganzen Umfangs zusammen: Jeder Wert zählt danach, wie gut sein Foto ihn belichtet hat.</translation>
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
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Save As…</source>
        <translation>Speichern unter…</translation>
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
        <translation>&amp;Ansicht</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>Save As…</source>
        <translation>Speichern unter…</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>&amp;Bearbeiten</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>Rückgängig</translation>
    </message>
    <message>
        <source>Redo</source>
        <translation>Wiederholen</translation>
    </message>
</context>
<context>
    <name>Messages</name>
    <message>
        <source>Preparing preview…</source>
        <translation>Vorschau wird vorbereitet…</translation>
    </message>
    <message>
        <source>Preview unavailable</source>
        <translation>Vorschau nicht verfügbar</translation>
    </message>
    <message>
        <source>Rendering full-resolution composite…</source>
        <translation>Komposit wird in voller Auflösung berechnet…</translation>
    </message>
    <message>
        <source>Blending %1…</source>
        <translation>%1 wird verrechnet…</translation>
    </message>
    <message>
        <source>Saving %1…</source>
        <translation>%1 wird gespeichert…</translation>
    </message>
    <message>
        <source>Aligning %1…</source>
        <translation>%1 wird ausgerichtet…</translation>
    </message>
    <message>
        <source>Blending %1 of %2</source>
        <translation>Verrechnen: %1 von %2</translation>
    </message>
    <message>
        <source>Saving %1</source>
        <translation>%1 wird gespeichert</translation>
    </message>
    <message>
        <source>Tessary needs at least two photos.</source>
        <translation>Tessary braucht mindestens zwei Fotos.</translation>
    </message>
    <message>
        <source>Cannot open %1.</source>
        <translation>%1 kann nicht geöffnet werden.</translation>
    </message>
    <message>
        <source>Cannot read %1.</source>
        <translation>%1 kann nicht gelesen werden.</translation>
    </message>
    <message>
        <source>Cannot preview %1.</source>
        <translation>Für %1 kann keine Vorschau erstellt werden.</translation>
    </message>
    <message>
        <source>Cannot render %1.</source>
        <translation>%1 kann nicht berechnet werden.</translation>
    </message>
    <message>
        <source>Cannot finish the composite.</source>
        <translation>Das Komposit kann nicht fertiggestellt werden.</translation>
    </message>
    <message>
        <source>Cannot allocate the output image.</source>
        <translation>Für das Ausgabebild ist nicht genug Speicher frei.</translation>
    </message>
    <message>
        <source>Cannot allocate the composite at this resolution.</source>
        <translation>Für das Komposit in dieser Auflösung ist nicht genug Speicher frei.</translation>
    </message>
    <message>
        <source>Cannot allocate the white-edge mask.</source>
        <translation>Für die Maske der weißen Ränder ist nicht genug Speicher frei.</translation>
    </message>
    <message>
        <source>Cannot allocate the white-edge extension.</source>
        <translation>Für das Auffüllen der weißen Ränder ist nicht genug Speicher frei.</translation>
    </message>
    <message>
        <source>Cannot render the extended frame.</source>
        <translation>Das aufgefüllte Bild kann nicht berechnet werden.</translation>
    </message>
    <message>
        <source>Set at least one opacity above 0%.</source>
        <translation>Stellen Sie mindestens eine Deckkraft auf mehr als 0 %.</translation>
    </message>
    <message>
        <source>The reference photo must match the frame dimensions.</source>
        <translation>Das Referenzfoto muss die Abmessungen des Bildes haben.</translation>
    </message>
    <message>
        <source>Cannot create the output file.</source>
        <translation>Die Ausgabedatei kann nicht angelegt werden.</translation>
    </message>
    <message>
        <source>Cannot encode the output file.</source>
        <translation>Die Ausgabedatei kann nicht kodiert werden.</translation>
    </message>
    <message>
        <source>Choose a new filename to protect the selected photos.</source>
        <translation>Wählen Sie einen neuen Dateinamen, damit die ausgewählten Fotos erhalten bleiben.</translation>
    </message>
    <message>
        <source>No available filename. Choose a name with Save As.</source>
        <translation>Kein freier Dateiname. Wählen Sie einen Namen mit „Speichern unter…“.</translation>
    </message>
    <message>
        <source>A file with that name appeared while saving. Choose a different filename.</source>
        <translation>Während des Speicherns ist eine Datei dieses Namens entstanden. Wählen Sie einen anderen Dateinamen.</translation>
    </message>
    <message>
        <source>The composite is too large for this DNG encoder. Choose TIFF or JPEG.</source>
        <translation>Das Komposit ist zu groß für diesen DNG-Encoder. Wählen Sie TIFF oder JPEG.</translation>
    </message>
    <message>
        <source>Could not save to %1.</source>
        <translation>In %1 konnte nicht gespeichert werden.</translation>
    </message>
    <message>
        <source>The composite was saved to %1. %2 could not receive its path. Import the file manually.</source>
        <translation>Das Komposit wurde unter %1 gespeichert. %2 konnte seinen Pfad nicht übernehmen. Importieren Sie die Datei von Hand.</translation>
    </message>
    <message>
        <source>The composite was saved to %1. Its path could not be recorded.</source>
        <translation>Das Komposit wurde unter %1 gespeichert. Sein Pfad konnte nicht festgehalten werden.</translation>
    </message>
    <message>
        <source>The composite was saved to %1 and its path was passed to %2, but the disk did not confirm that they are stored (%3). Check the file before you rely on it; do not import it again.</source>
        <translation>Das Komposit wurde unter %1 gespeichert und sein Pfad an %2 übergeben, aber der Datenträger hat nicht bestätigt, dass beides gesichert ist (%3). Prüfen Sie die Datei, bevor Sie sich auf sie verlassen; importieren Sie sie nicht noch einmal.</translation>
    </message>
    <message>
        <source>The composite was saved to %1 and its path recorded, but the disk did not confirm that they are stored (%2). Check the file before you rely on it.</source>
        <translation>Das Komposit wurde unter %1 gespeichert und sein Pfad festgehalten, aber der Datenträger hat nicht bestätigt, dass beides gesichert ist (%2). Prüfen Sie die Datei, bevor Sie sich auf sie verlassen.</translation>
    </message>
    <message>
        <source>The composite was saved to %1, but the disk did not confirm that it is stored (%2). %3 could not receive its path. Check the file, then import it manually.</source>
        <translation>Das Komposit wurde unter %1 gespeichert, aber der Datenträger hat nicht bestätigt, dass es gesichert ist (%2). %3 konnte seinen Pfad nicht übernehmen. Prüfen Sie die Datei und importieren Sie sie dann von Hand.</translation>
    </message>
    <message>
        <source>The composite was saved to %1, but the disk did not confirm that it is stored (%2). Check the file before you rely on it.</source>
        <translation>Das Komposit wurde unter %1 gespeichert, aber der Datenträger hat nicht bestätigt, dass es gesichert ist (%2). Prüfen Sie die Datei, bevor Sie sich auf sie verlassen.</translation>
    </message>
    <message>
        <source>Choose a new filename: this is the job’s receipt file.</source>
        <translation>Wählen Sie einen neuen Dateinamen: Dies ist die Quittungsdatei des Auftrags.</translation>
    </message>
    <message>
        <source>The receipt file %1 is one of the job’s photos.</source>
        <translation>Die Quittungsdatei %1 ist eines der Fotos des Auftrags.</translation>
    </message>
    <message>
        <source>The receipt file %1 is a folder.</source>
        <translation>Die Quittungsdatei %1 ist ein Ordner.</translation>
    </message>
    <message>
        <source>The receipt file is the composite.</source>
        <translation>Die Quittungsdatei ist das Komposit selbst.</translation>
    </message>
    <message>
        <source>Tessary stopped at an unexpected internal error.</source>
        <translation>Tessary wurde durch einen unerwarteten internen Fehler angehalten.</translation>
    </message>
    <message>
        <source>tessary-open: %1</source>
        <translation>tessary-open: %1</translation>
    </message>
    <message>
        <source>Not enough memory</source>
        <translation>Nicht genug Arbeitsspeicher</translation>
    </message>
    <message>
        <source>Not enough memory for this photo</source>
        <translation>Nicht genug Arbeitsspeicher für dieses Foto</translation>
    </message>
    <message>
        <source>Not enough memory for a %1-megapixel photo</source>
        <translation>Nicht genug Arbeitsspeicher für ein Foto mit %1 Megapixeln</translation>
    </message>
    <message>
        <source>The image has no pixels</source>
        <translation>Das Bild enthält keine Pixel</translation>
    </message>
    <message>
        <source>The image has no samples</source>
        <translation>Das Bild enthält keine Farbkanäle</translation>
    </message>
    <message>
        <source>The image has fewer strips than rows to fill</source>
        <translation>Das Bild hat weniger Streifen als zu füllende Zeilen</translation>
    </message>
    <message>
        <source>Strip %1 of %2 is missing or lies outside the file</source>
        <translation>Streifen %1 von %2 fehlt oder liegt außerhalb der Datei</translation>
    </message>
    <message>
        <source>Tile %1 of %2 is missing or lies outside the file</source>
        <translation>Kachel %1 von %2 fehlt oder liegt außerhalb der Datei</translation>
    </message>
    <message>
        <source>Not a regular file</source>
        <translation>Keine gewöhnliche Datei</translation>
    </message>
    <message>
        <source>Not a readable TIFF file</source>
        <translation>Keine lesbare TIFF-Datei</translation>
    </message>
    <message>
        <source>Not a JPEG, PNG, TIFF, HEIF, WebP or camera raw file</source>
        <translation>Keine JPEG-, PNG-, TIFF-, HEIF-, WebP- oder Raw-Datei</translation>
    </message>
</context>
<context>
    <name>PhotoRow</name>
    <message>
        <source>Hold to see this photo alone</source>
        <translation>Gedrückt halten, um nur dieses Foto zu sehen</translation>
    </message>
    <message>
        <source>Remove from job</source>
        <translation>Aus dem Auftrag entfernen</translation>
    </message>
    <message>
        <source>Double-click to type the opacity</source>
        <translation>Doppelklicken, um die Deckkraft einzutippen</translation>
    </message>
    <message>
        <source>%1 opacity in percent</source>
        <translation>Deckkraft von %1 in Prozent</translation>
    </message>
    <message>
        <source>Type an opacity from 0 to 100.</source>
        <translation>Geben Sie eine Deckkraft von 0 bis 100 ein.</translation>
    </message>
    <message>
        <source>%1 opacity</source>
        <translation>Deckkraft von %1</translation>
    </message>
    <message>
        <source>Reference photo</source>
        <translation>Referenzfoto</translation>
    </message>
    <message>
        <source>Sets the canvas size</source>
        <translation>Bestimmt die Bildgröße</translation>
    </message>
    <message>
        <source>Not aligned</source>
        <translation>Nicht ausgerichtet</translation>
    </message>
    <message>
        <source>Move %1 up</source>
        <translation>%1 nach oben schieben</translation>
    </message>
    <message>
        <source>Move %1 down</source>
        <translation>%1 nach unten schieben</translation>
    </message>
    <message>
        <source>Move layer up</source>
        <translation>Ebene nach oben</translation>
    </message>
    <message>
        <source>Move layer down</source>
        <translation>Ebene nach unten</translation>
    </message>
    <message>
        <source>Gaps only</source>
        <translation>Nur Lücken</translation>
    </message>
    <message>
        <source>Exposure relative to the photo that sets the canvas</source>
        <translation>Belichtung gegenüber dem Foto, das die Bildgröße bestimmt</translation>
    </message>
    <message>
        <source>%1 exposure</source>
        <translation>Belichtung von %1</translation>
    </message>
</context>
<context>
    <name>PreviewPane</name>
    <message>
        <source>Preparing preview…</source>
        <translation>Vorschau wird vorbereitet…</translation>
    </message>
    <message>
        <source>Save progress</source>
        <translation>Fortschritt beim Speichern</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Cancel the save</source>
        <translation>Speichern abbrechen</translation>
    </message>
    <message>
        <source>Stop saving and go back to the settings (Esc)</source>
        <translation>Speichern abbrechen und zu den Einstellungen zurückkehren (Esc)</translation>
    </message>
    <message>
        <source>Set at least one blend photo above 0%.</source>
        <translation>Stellen Sie mindestens ein Foto auf mehr als 0 %.</translation>
    </message>
    <message>
        <source>Composite preview</source>
        <translation>Vorschau des Komposits</translation>
    </message>
    <message>
        <source>Showing %1 alone</source>
        <translation>Nur %1 wird gezeigt</translation>
    </message>
</context>
<context>
    <name>QFileDialog</name>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
</context>
<context>
    <name>SaveDialog</name>
    <message>
        <source>“%1” already exists. Do you want to replace it?</source>
        <translation>„%1“ ist bereits vorhanden. Möchten Sie die Datei ersetzen?</translation>
    </message>
    <message>
        <source>Tessary</source>
        <translation>Tessary</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>Ersetzen</translation>
    </message>
</context>
<context>
    <name>Sidebar</name>
    <message>
        <source>Higher percentages give a photo more weight. 0% hides it.</source>
        <translation>Höhere Prozentwerte geben einem Foto mehr Gewicht. 0 % blendet es aus.</translation>
    </message>
    <message>
        <source>Photo opacity</source>
        <translation>Deckkraft</translation>
    </message>
    <message>
        <source>Reset opacity</source>
        <translation>Deckkraft zurücksetzen</translation>
    </message>
    <message>
        <source>White edges</source>
        <translation>Weiße Ränder</translation>
    </message>
    <message>
        <source>Reference photo</source>
        <translation>Referenzfoto</translation>
    </message>
    <message>
        <source>Use reference only for gaps</source>
        <translation>Referenz nur für Lücken verwenden</translation>
    </message>
    <message>
        <source>Align photos</source>
        <translation>Fotos ausrichten</translation>
    </message>
    <message>
        <source>Blend</source>
        <translation>Stapelmodus</translation>
    </message>
    <message>
        <source>Outlier threshold</source>
        <translation>Ausreißer-Schwelle</translation>
    </message>
    <message>
        <source>Values further than this many standard deviations from the median are left out.</source>
        <translation>Werte, die mehr als so viele Standardabweichungen vom Median entfernt liegen, werden weggelassen.</translation>
    </message>
    <message>
        <source>Choose full-frame original…</source>
        <translation>Vollformatiges Original wählen…</translation>
    </message>
    <message>
        <source>Match exposures</source>
        <translation>Belichtungen angleichen</translation>
    </message>
    <message>
        <source>Brings every photo to the exposure of the photo that sets the canvas before they are blended.</source>
        <translation>Bringt jedes Foto vor dem Überblenden auf die Belichtung des Fotos, das die Bildgröße bestimmt.</translation>
    </message>
</context>
<context>
    <name>TextFormat</name>
    <message>
        <source>%1 percent</source>
        <translation>%1 Prozent</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Save to %1</source>
        <translation>In %1 speichern</translation>
    </message>
    <message>
        <source>Save beside the active source photo.</source>
        <translation>Neben dem aktiven Ausgangsfoto speichern.</translation>
    </message>
    <message>
        <source>Save beside the active source photo and import into %1.</source>
        <translation>Neben dem aktiven Ausgangsfoto speichern und in %1 importieren.</translation>
    </message>
</context>
<context>
    <name>ZoomView</name>
    <message>
        <source>Composite preview</source>
        <translation>Vorschau des Komposits</translation>
    </message>
    <message>
        <source> · Fitted preview while full resolution renders…</source>
        <translation> · Eingepasste Vorschau, bis die volle Auflösung berechnet ist…</translation>
    </message>
    <message>
        <source> · Fitted preview</source>
        <translation> · Eingepasste Vorschau</translation>
    </message>
    <message>
        <source>Fit in window</source>
        <translation>In Fenster einpassen</translation>
    </message>
    <message>
        <source>Actual pixels</source>
        <translation>Originalpixel</translation>
    </message>
    <message>
        <source>Zoom to 200%</source>
        <translation>Auf 200 % zoomen</translation>
    </message>
    <message>
        <source>Zoom in</source>
        <translation>Vergrößern</translation>
    </message>
    <message>
        <source>Zoom out</source>
        <translation>Verkleinern</translation>
    </message>
</context>
</TS>
