<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es">
<context>
    <name>Choices</name>
    <message>
        <source>TIFF (16-bit)</source>
        <translation>TIFF (16 bits)</translation>
    </message>
    <message>
        <source>DNG (linear)</source>
        <translation>DNG (lineal)</translation>
    </message>
    <message>
        <source>JPEG</source>
        <translation>JPEG</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>Desactivado</translation>
    </message>
    <message>
        <source>Use reference photo</source>
        <translation>Usar la foto de referencia</translation>
    </message>
    <message>
        <source>Extend nearby pixels</source>
        <translation>Prolongar los píxeles vecinos</translation>
    </message>
    <message>
        <source>Mean</source>
        <translation>Media</translation>
    </message>
    <message>
        <source>Averages the photos by their opacities: the least noise.</source>
        <translation>Promedia las fotos según su opacidad: el menor ruido.</translation>
    </message>
    <message>
        <source>Median</source>
        <translation>Mediana</translation>
    </message>
    <message>
        <source>Takes the middle value at each pixel, each photo weighted by its opacity: removes what passes through photos holding less than half of the total opacity.</source>
        <translation>Toma el valor central en cada píxel, cada foto ponderada por su opacidad: elimina lo que pasa por fotos que suman menos de la mitad de la opacidad total.</translation>
    </message>
    <message>
        <source>Mean without outliers</source>
        <translation>Media sin valores atípicos</translation>
    </message>
    <message>
        <source>Averages the values that lie near the median: removes passers-by, keeps most of the mean’s noise reduction.</source>
        <translation>Promedia los valores cercanos a la mediana: elimina a los transeúntes y conserva casi toda la reducción de ruido de la media.</translation>
    </message>
    <message>
        <source>Lighten</source>
        <translation>Aclarar</translation>
    </message>
    <message>
        <source>Keeps the brightest value at each pixel: star trails and light paintings.</source>
        <translation>Conserva el valor más claro en cada píxel: circumpolares y light painting.</translation>
    </message>
    <message>
        <source>Darken</source>
        <translation>Oscurecer</translation>
    </message>
    <message>
        <source>Keeps the darkest value at each pixel: removes bright passers-by from a dark scene.</source>
        <translation>Conserva el valor más oscuro en cada píxel: elimina a los transeúntes claros de una escena oscura.</translation>
    </message>
    <message>
        <source>Focus stack</source>
        <translation>Apilado de enfoque</translation>
    </message>
    <message>
        <source>Takes each place from the photo in which it is sharpest: near and far in focus at once.</source>
        <translation>Toma cada zona de la foto en la que está más nítida: cerca y lejos enfocados a la vez.</translation>
    </message>
    <message>
        <source>Fuse exposures</source>
        <translation>Fusionar exposiciones</translation>
    </message>
    <message>
        <source>Takes each place from the photos that expose it best: the highlights of the darker frames, the shadows of the brighter ones.</source>
        <translation>Toma cada zona de las fotos que mejor la exponen: las luces de las tomas más oscuras, las sombras de las más claras.</translation>
    </message>
    <message>
        <source>Merge to HDR</source>
        <translation>Fusionar en HDR</translation>
    </message>
    <message>
        <source>Merges bracketed exposures into one image of the whole range: each value counts by how well its photo exposed it.</source>
        <translation>Fusiona exposiciones horquilladas en una imagen de todo el rango: cada valor cuenta según lo bien que lo expuso su foto.</translation>
    </message>
</context>
<context>
    <name>EditorView</name>
    <message>
        <source>Format</source>
        <translation>Formato</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Save As…</source>
        <translation>Guardar como…</translation>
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
        <translation>&amp;Ver</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Archivo</translation>
    </message>
    <message>
        <source>Save As…</source>
        <translation>Guardar como…</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Cerrar</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Salir</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>&amp;Editar</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>Deshacer</translation>
    </message>
    <message>
        <source>Redo</source>
        <translation>Rehacer</translation>
    </message>
</context>
<context>
    <name>Messages</name>
    <message>
        <source>Preparing preview…</source>
        <translation>Preparando la vista previa…</translation>
    </message>
    <message>
        <source>Preview unavailable</source>
        <translation>Vista previa no disponible</translation>
    </message>
    <message>
        <source>Rendering full-resolution composite…</source>
        <translation>Calculando la imagen compuesta a resolución completa…</translation>
    </message>
    <message>
        <source>Blending %1…</source>
        <translation>Fusionando %1…</translation>
    </message>
    <message>
        <source>Saving %1…</source>
        <translation>Guardando %1…</translation>
    </message>
    <message>
        <source>Aligning %1…</source>
        <translation>Alineando %1…</translation>
    </message>
    <message>
        <source>Blending %1 of %2</source>
        <translation>Fusionando %1 de %2</translation>
    </message>
    <message>
        <source>Saving %1</source>
        <translation>Guardando %1</translation>
    </message>
    <message>
        <source>Tessary needs at least two photos.</source>
        <translation>Tessary necesita al menos dos fotos.</translation>
    </message>
    <message>
        <source>Cannot open %1.</source>
        <translation>No se puede abrir %1.</translation>
    </message>
    <message>
        <source>Cannot read %1.</source>
        <translation>No se puede leer %1.</translation>
    </message>
    <message>
        <source>Cannot preview %1.</source>
        <translation>No se puede crear la vista previa de %1.</translation>
    </message>
    <message>
        <source>Cannot render %1.</source>
        <translation>No se puede calcular %1.</translation>
    </message>
    <message>
        <source>Cannot finish the composite.</source>
        <translation>No se puede terminar la imagen compuesta.</translation>
    </message>
    <message>
        <source>Cannot allocate the output image.</source>
        <translation>No hay memoria suficiente para la imagen de salida.</translation>
    </message>
    <message>
        <source>Cannot allocate the composite at this resolution.</source>
        <translation>No hay memoria suficiente para la imagen compuesta a esta resolución.</translation>
    </message>
    <message>
        <source>Cannot allocate the white-edge mask.</source>
        <translation>No hay memoria suficiente para la máscara de bordes blancos.</translation>
    </message>
    <message>
        <source>Cannot allocate the white-edge extension.</source>
        <translation>No hay memoria suficiente para rellenar los bordes blancos.</translation>
    </message>
    <message>
        <source>Cannot render the extended frame.</source>
        <translation>No se puede calcular la imagen rellenada.</translation>
    </message>
    <message>
        <source>Set at least one opacity above 0%.</source>
        <translation>Ajuste al menos una opacidad por encima del 0 %.</translation>
    </message>
    <message>
        <source>The reference photo must match the frame dimensions.</source>
        <translation>La foto de referencia debe tener las dimensiones de la imagen.</translation>
    </message>
    <message>
        <source>Cannot create the output file.</source>
        <translation>No se puede crear el archivo de salida.</translation>
    </message>
    <message>
        <source>Cannot encode the output file.</source>
        <translation>No se puede codificar el archivo de salida.</translation>
    </message>
    <message>
        <source>Choose a new filename to protect the selected photos.</source>
        <translation>Elija un nombre de archivo nuevo para proteger las fotos seleccionadas.</translation>
    </message>
    <message>
        <source>No available filename. Choose a name with Save As.</source>
        <translation>No hay ningún nombre de archivo libre. Elija un nombre con «Guardar como…».</translation>
    </message>
    <message>
        <source>A file with that name appeared while saving. Choose a different filename.</source>
        <translation>Durante el guardado apareció un archivo con ese nombre. Elija otro nombre de archivo.</translation>
    </message>
    <message>
        <source>The composite is too large for this DNG encoder. Choose TIFF or JPEG.</source>
        <translation>La imagen compuesta es demasiado grande para este codificador DNG. Elija TIFF o JPEG.</translation>
    </message>
    <message>
        <source>Could not save to %1.</source>
        <translation>No se pudo guardar en %1.</translation>
    </message>
    <message>
        <source>The composite was saved to %1. %2 could not receive its path. Import the file manually.</source>
        <translation>La imagen compuesta se guardó en %1. %2 no pudo recibir su ruta. Importe el archivo manualmente.</translation>
    </message>
    <message>
        <source>The composite was saved to %1. Its path could not be recorded.</source>
        <translation>La imagen compuesta se guardó en %1. No se pudo anotar su ruta.</translation>
    </message>
    <message>
        <source>The composite was saved to %1 and its path was passed to %2, but the disk did not confirm that they are stored (%3). Check the file before you rely on it; do not import it again.</source>
        <translation>La imagen compuesta se guardó en %1 y su ruta se pasó a %2, pero el disco no confirmó que estén almacenados (%3). Compruebe el archivo antes de confiar en él; no lo importe otra vez.</translation>
    </message>
    <message>
        <source>The composite was saved to %1 and its path recorded, but the disk did not confirm that they are stored (%2). Check the file before you rely on it.</source>
        <translation>La imagen compuesta se guardó en %1 y se anotó su ruta, pero el disco no confirmó que estén almacenados (%2). Compruebe el archivo antes de confiar en él.</translation>
    </message>
    <message>
        <source>The composite was saved to %1, but the disk did not confirm that it is stored (%2). %3 could not receive its path. Check the file, then import it manually.</source>
        <translation>La imagen compuesta se guardó en %1, pero el disco no confirmó que esté almacenada (%2). %3 no pudo recibir su ruta. Compruebe el archivo y luego impórtelo manualmente.</translation>
    </message>
    <message>
        <source>The composite was saved to %1, but the disk did not confirm that it is stored (%2). Check the file before you rely on it.</source>
        <translation>La imagen compuesta se guardó en %1, pero el disco no confirmó que esté almacenada (%2). Compruebe el archivo antes de confiar en él.</translation>
    </message>
    <message>
        <source>Choose a new filename: this is the job’s receipt file.</source>
        <translation>Elija un nombre de archivo nuevo: es el archivo de recibo del trabajo.</translation>
    </message>
    <message>
        <source>The receipt file %1 is one of the job’s photos.</source>
        <translation>El archivo de recibo %1 es una de las fotos del trabajo.</translation>
    </message>
    <message>
        <source>The receipt file %1 is a folder.</source>
        <translation>El archivo de recibo %1 es una carpeta.</translation>
    </message>
    <message>
        <source>The receipt file is the composite.</source>
        <translation>El archivo de recibo es la propia imagen compuesta.</translation>
    </message>
    <message>
        <source>Tessary stopped at an unexpected internal error.</source>
        <translation>Tessary se detuvo por un error interno inesperado.</translation>
    </message>
    <message>
        <source>tessary-open: %1</source>
        <translation>tessary-open: %1</translation>
    </message>
    <message>
        <source>Not enough memory</source>
        <translation>No hay memoria suficiente</translation>
    </message>
    <message>
        <source>Not enough memory for this photo</source>
        <translation>No hay memoria suficiente para esta foto</translation>
    </message>
    <message>
        <source>Not enough memory for a %1-megapixel photo</source>
        <translation>No hay memoria suficiente para una foto de %1 megapíxeles</translation>
    </message>
    <message>
        <source>The image has no pixels</source>
        <translation>La imagen no tiene píxeles</translation>
    </message>
    <message>
        <source>The image has no samples</source>
        <translation>La imagen no tiene canales</translation>
    </message>
    <message>
        <source>The image has fewer strips than rows to fill</source>
        <translation>La imagen tiene menos tiras que filas por llenar</translation>
    </message>
    <message>
        <source>Strip %1 of %2 is missing or lies outside the file</source>
        <translation>La tira %1 de %2 falta o está fuera del archivo</translation>
    </message>
    <message>
        <source>Tile %1 of %2 is missing or lies outside the file</source>
        <translation>La tesela %1 de %2 falta o está fuera del archivo</translation>
    </message>
    <message>
        <source>Not a regular file</source>
        <translation>No es un archivo normal</translation>
    </message>
    <message>
        <source>Not a readable TIFF file</source>
        <translation>No es un archivo TIFF legible</translation>
    </message>
    <message>
        <source>Not a JPEG, PNG, TIFF, HEIF, WebP or camera raw file</source>
        <translation>No es un archivo JPEG, PNG, TIFF, HEIF, WebP ni RAW</translation>
    </message>
</context>
<context>
    <name>PhotoRow</name>
    <message>
        <source>Hold to see this photo alone</source>
        <translation>Mantenga pulsado para ver solo esta foto</translation>
    </message>
    <message>
        <source>Remove from job</source>
        <translation>Quitar del trabajo</translation>
    </message>
    <message>
        <source>Double-click to type the opacity</source>
        <translation>Haga doble clic para escribir la opacidad</translation>
    </message>
    <message>
        <source>%1 opacity in percent</source>
        <translation>Opacidad de %1 en porcentaje</translation>
    </message>
    <message>
        <source>Type an opacity from 0 to 100.</source>
        <translation>Escriba una opacidad de 0 a 100.</translation>
    </message>
    <message>
        <source>%1 opacity</source>
        <translation>Opacidad de %1</translation>
    </message>
    <message>
        <source>Reference photo</source>
        <translation>Foto de referencia</translation>
    </message>
    <message>
        <source>Sets the canvas size</source>
        <translation>Fija el tamaño del lienzo</translation>
    </message>
    <message>
        <source>Not aligned</source>
        <translation>Sin alinear</translation>
    </message>
    <message>
        <source>Move %1 up</source>
        <translation>Subir %1</translation>
    </message>
    <message>
        <source>Move %1 down</source>
        <translation>Bajar %1</translation>
    </message>
    <message>
        <source>Move layer up</source>
        <translation>Subir la capa</translation>
    </message>
    <message>
        <source>Move layer down</source>
        <translation>Bajar la capa</translation>
    </message>
    <message>
        <source>Gaps only</source>
        <translation>Solo huecos</translation>
    </message>
    <message>
        <source>Exposure relative to the photo that sets the canvas</source>
        <translation>Exposición respecto a la foto que fija el tamaño del lienzo</translation>
    </message>
    <message>
        <source>%1 exposure</source>
        <translation>Exposición de %1</translation>
    </message>
</context>
<context>
    <name>PreviewPane</name>
    <message>
        <source>Preparing preview…</source>
        <translation>Preparando la vista previa…</translation>
    </message>
    <message>
        <source>Save progress</source>
        <translation>Progreso del guardado</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Cancel the save</source>
        <translation>Cancelar el guardado</translation>
    </message>
    <message>
        <source>Stop saving and go back to the settings (Esc)</source>
        <translation>Detener el guardado y volver a los ajustes (Esc)</translation>
    </message>
    <message>
        <source>Set at least one blend photo above 0%.</source>
        <translation>Ajuste al menos una foto de la fusión por encima del 0 %.</translation>
    </message>
    <message>
        <source>Composite preview</source>
        <translation>Vista previa de la imagen compuesta</translation>
    </message>
    <message>
        <source>Showing %1 alone</source>
        <translation>Se muestra solo %1</translation>
    </message>
</context>
<context>
    <name>QFileDialog</name>
    <message>
        <source>Save</source>
        <translation>Guardar</translation>
    </message>
</context>
<context>
    <name>SaveDialog</name>
    <message>
        <source>“%1” already exists. Do you want to replace it?</source>
        <translation>«%1» ya existe. ¿Desea reemplazarlo?</translation>
    </message>
    <message>
        <source>Tessary</source>
        <translation>Tessary</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>Reemplazar</translation>
    </message>
</context>
<context>
    <name>Sidebar</name>
    <message>
        <source>Higher percentages give a photo more weight. 0% hides it.</source>
        <translation>Cuanto mayor es el porcentaje, más peso tiene la foto. 0 % la oculta.</translation>
    </message>
    <message>
        <source>Photo opacity</source>
        <translation>Opacidad</translation>
    </message>
    <message>
        <source>Reset opacity</source>
        <translation>Restablecer la opacidad</translation>
    </message>
    <message>
        <source>White edges</source>
        <translation>Bordes blancos</translation>
    </message>
    <message>
        <source>Reference photo</source>
        <translation>Foto de referencia</translation>
    </message>
    <message>
        <source>Use reference only for gaps</source>
        <translation>Usar la referencia solo para los huecos</translation>
    </message>
    <message>
        <source>Align photos</source>
        <translation>Alinear las fotos</translation>
    </message>
    <message>
        <source>Blend</source>
        <translation>Apilamiento</translation>
    </message>
    <message>
        <source>Outlier threshold</source>
        <translation>Umbral de valores atípicos</translation>
    </message>
    <message>
        <source>Values further than this many standard deviations from the median are left out.</source>
        <translation>Se descartan los valores que se alejan de la mediana más de este número de desviaciones típicas.</translation>
    </message>
    <message>
        <source>Choose full-frame original…</source>
        <translation>Elegir el original de encuadre completo…</translation>
    </message>
    <message>
        <source>Match exposures</source>
        <translation>Igualar exposiciones</translation>
    </message>
    <message>
        <source>Brings every photo to the exposure of the photo that sets the canvas before they are blended.</source>
        <translation>Lleva cada foto a la exposición de la foto que fija el tamaño del lienzo antes de fundirlas.</translation>
    </message>
</context>
<context>
    <name>TextFormat</name>
    <message>
        <source>%1 percent</source>
        <translation>%1 por ciento</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Guardar</translation>
    </message>
    <message>
        <source>Save to %1</source>
        <translation>Guardar en %1</translation>
    </message>
    <message>
        <source>Save beside the active source photo.</source>
        <translation>Guardar junto a la foto de origen activa.</translation>
    </message>
    <message>
        <source>Save beside the active source photo and import into %1.</source>
        <translation>Guardar junto a la foto de origen activa e importar en %1.</translation>
    </message>
</context>
<context>
    <name>ZoomView</name>
    <message>
        <source>Composite preview</source>
        <translation>Vista previa de la imagen compuesta</translation>
    </message>
    <message>
        <source> · Fitted preview while full resolution renders…</source>
        <translation> · Vista previa ajustada mientras se calcula la resolución completa…</translation>
    </message>
    <message>
        <source> · Fitted preview</source>
        <translation> · Vista previa ajustada</translation>
    </message>
    <message>
        <source>Fit in window</source>
        <translation>Ajustar a la ventana</translation>
    </message>
    <message>
        <source>Actual pixels</source>
        <translation>Píxeles reales</translation>
    </message>
    <message>
        <source>Zoom to 200%</source>
        <translation>Ampliar al 200 %</translation>
    </message>
    <message>
        <source>Zoom in</source>
        <translation>Ampliar</translation>
    </message>
    <message>
        <source>Zoom out</source>
        <translation>Reducir</translation>
    </message>
</context>
</TS>
