-- SPDX-License-Identifier: GPL-3.0-or-later
-- The darktable export target against a stand-in darktable module and a stand-in editor.
-- Usage: lua5.4 darktable_test.lua PATH/TO/tessary.lua SCRATCH_FOLDER

local script_path, scratch_root = arg[1], arg[2]
assert(script_path and scratch_root, "usage: darktable_test.lua tessary.lua scratch-folder")

local failures = 0
local function check(condition, what)
  if not condition then
    failures = failures + 1
    io.stderr:write("FAILED: " .. what .. "\n")
  end
end
local function check_equal(actual, expected, what)
  check(actual == expected, what .. ": expected " .. tostring(expected) .. ", got " ..
                            tostring(actual))
end

-- A reader written apart from the script's writer, so the two cannot share a mistake.
local function decode_json(text)
  local at = 1
  local function skip() at = text:find("[^ \t\r\n]", at) or #text + 1 end
  local value
  local function utf8_of(code) return utf8.char(code) end
  local function string_value()
    local parts = {}
    at = at + 1
    while true do
      local c = text:sub(at, at)
      assert(c ~= "", "unterminated string")
      if c == '"' then at = at + 1; return table.concat(parts) end
      if c == "\\" then
        local e = text:sub(at + 1, at + 1)
        local simple = { ['"'] = '"', ["\\"] = "\\", ["/"] = "/", b = "\b", f = "\f",
                         n = "\n", r = "\r", t = "\t" }
        if e == "u" then
          parts[#parts + 1] = utf8_of(tonumber(text:sub(at + 2, at + 5), 16))
          at = at + 6
        else
          parts[#parts + 1] = assert(simple[e], "bad escape")
          at = at + 2
        end
      else
        assert(c:byte() >= 0x20, "raw control character in string")
        parts[#parts + 1] = c
        at = at + 1
      end
    end
  end
  function value()
    skip()
    local c = text:sub(at, at)
    if c == "{" then
      local object = {}
      at = at + 1
      skip()
      if text:sub(at, at) == "}" then at = at + 1; return object end
      while true do
        skip()
        local key = string_value()
        skip()
        assert(text:sub(at, at) == ":", "expected :")
        at = at + 1
        object[key] = value()
        skip()
        local s = text:sub(at, at)
        at = at + 1
        if s == "}" then return object end
        assert(s == ",", "expected , or }")
      end
    elseif c == "[" then
      local array = {}
      at = at + 1
      skip()
      if text:sub(at, at) == "]" then at = at + 1; return array end
      while true do
        array[#array + 1] = value()
        skip()
        local s = text:sub(at, at)
        at = at + 1
        if s == "]" then return array end
        assert(s == ",", "expected , or ]")
      end
    elseif c == '"' then
      return string_value()
    end
    error("unexpected JSON at " .. at .. ": " .. text:sub(at, at + 20))
  end
  local result = value()
  skip()
  assert(at > #text, "trailing text after JSON")
  return result
end

local function read(path)
  local file = io.open(path, "rb")
  if not file then return nil end
  local text = file:read("a")
  file:close()
  return text
end
local function write(path, text)
  local file = assert(io.open(path, "wb"))
  file:write(text)
  file:close()
end
local function exists(path) return read(path) ~= nil end
local function quoted(text) return "'" .. text:gsub("'", "'\\''") .. "'" end

-- Folders whose names a shell would split, expand or unquote.
local scratch = scratch_root .. "/it's a \"dir\" $(touch pwned)"
os.execute("rm -rf " .. quoted(scratch_root) .. " && mkdir -p " .. quoted(scratch .. "/bin") ..
           " " .. quoted(scratch .. "/film roll") .. " " .. quoted(scratch .. "/export"))
local film = scratch .. "/film roll"

-- The stand-in editor keeps its manifest and, unless told to fail, saves into the photos' folder.
local editor = scratch .. "/bin/tessary"
local function set_editor(body)
  write(editor, "#!/bin/sh\n" ..
                "here=$(dirname \"$0\")\n" ..
                "echo $# > \"$here/argc\"\n" ..
                "cp \"$1\" \"$here/manifest.json\"\n" ..
                "receipt=$(sed -n 's/^ *\"receipt\": \"\\(.*\\)\",$/\\1/p' \"$1\")\n" ..
                body .. "\n")
  os.execute("chmod +x " .. quoted(editor))
end

-- What the exported copy of an image holds, so each input can be traced to its photo.
local function pixels_of(image) return "pixels of " .. image.id end

-- The stand-in darktable module: records what the script asks of it, and what each file of
-- the job held when the editor was started.
local registered, printed, imported, attached, given = nil, {}, {}, {}, {}
local tags_of = {}
-- The options' values as darktable keeps them between sessions (kind "string").
local preferences = { mode = "median", align = "no longer offered" }
local dt = {
  print = function(message) printed[#printed + 1] = message end,
  preferences = {
    register = function() end,
    read = function(script, name, kind)
      check_equal(script, "tessary", "preference script")
      if name == "executable" then
        check_equal(kind, "file", "executable preference kind")
        return editor
      end
      check_equal(kind, "string", name .. " preference kind")
      return preferences[name] or ""
    end,
    write = function(script, name, kind, value)
      check_equal(script .. "/" .. kind, "tessary/string", name .. " preference")
      preferences[name] = value
    end,
  },
  -- A widget is the table it is made from, with its kind.
  new_widget = function(kind)
    return function(fields)
      fields.kind = kind
      return fields
    end
  end,
  register_storage = function(plugin, name, store, finalize, supported, initialize, widget)
    registered = { plugin = plugin, name = name, store = store, finalize = finalize,
                   supported = supported, initialize = initialize, widget = widget }
  end,
  control = {
    execute = function(command)
      given = {}
      local ok, job = pcall(decode_json, read(command:match(" '([^']*)' 2>") or "") or "")
      if ok then
        for i, input in ipairs(job.inputs) do given[i] = read(input.path) end
      end
      local _, _, code = os.execute(command)
      return code
    end,
  },
  tags = {
    get_tags = function(image) return tags_of[image] or {} end,
    attach = function(tag, image) attached[#attached + 1] = { tag = tag, image = image } end,
  },
  database = {},
}

local function new_image(id, filename, extra)
  local image = { id = id, path = film, filename = filename, rating = 0, red = false,
                  yellow = false, green = false, blue = false, purple = false }
  for key, value in pairs(extra or {}) do image[key] = value end
  image.group_with = function(self, other) self.grouped_with = other end
  return image
end
dt.database.import = function(path)
  local image = new_image(100 + #imported, path:match("[^/]+$"))
  imported[#imported + 1] = { path = path, image = image }
  return image
end

package.preload.darktable = function() return dt end
local script_data = dofile(script_path)

check(registered ~= nil, "a storage is registered")
check_equal(registered.plugin, "tessary", "storage plugin name")
check_equal(registered.name, "Tessary", "storage name")
check(type(script_data.destroy) == "function", "the script manager can unload it")

-- The options: the blend mode and the alignment, each a combobox that starts at its saved value
-- (or the first entry when the saved one is not offered) and saves the user's choice.
local options = registered.widget or {}
local mode_box, align_box = options[1] or {}, options[2] or {}
check_equal(mode_box.kind, "combobox", "the blend option")
check_equal(align_box.kind, "combobox", "the alignment option")
check_equal(table.concat(mode_box, ","),
            "mean,median,mean without outliers,lighten,darken,focus stack,fuse exposures,merge to HDR",
            "the blend modes offered")
check_equal(table.concat(align_box, ","), "off,handheld (shift, rotation, scale),perspective",
            "the alignments offered")
check_equal(mode_box[mode_box.selected], "median", "the saved blend mode is selected")
check_equal(align_box[align_box.selected], "off", "an unknown saved alignment falls back to off")
local function choose(box, label)
  for index, offered in ipairs(box) do
    if offered == label then box.selected = index end
  end
  box.changed_callback(box)
end
choose(mode_box, "mean")
check_equal(preferences.mode, "mean", "the chosen blend mode is saved")

-- Formats: the ones the editor decodes.
for extension, expected in pairs({ tif = true, jpg = true, png = true, webp = true, pfm = false,
                                   exr = false, pdf = false, j2k = false }) do
  check_equal(registered.supported({}, { extension = extension }), expected,
              "supported format " .. extension)
end

-- Runs one export of images through the storage the way darktable does: in the order given,
-- each photo is exported into one folder under its own file name (not its folder's) and stored
-- at once, before the next one is exported.
local function export(images, finish_order)
  local extra = {}
  local replaced = registered.initialize({}, { extension = "tif" }, images, true, extra)
  if replaced then images = replaced end
  local files, table_of_files = {}, {}
  for _, number in ipairs(finish_order or {}) do
    local image = images[number]
    if image then
      files[number] = scratch .. "/export/" .. image.filename:gsub("%.[^.]*$", "") .. ".tif"
      write(files[number], pixels_of(image))
      registered.store({}, image, {}, files[number], number, #images, true, extra)
      table_of_files[image] = files[number]
    end
  end
  registered.finalize({}, table_of_files, extra)
  return files, replaced
end

local function export_folder_is_empty()
  local listing = io.popen("ls -A " .. quoted(scratch .. "/export"))
  local names = listing:read("a")
  listing:close()
  return names == ""
end

-- 1. A saved composite: the job lists the photos in selection order, the composite is imported,
-- grouped with the first photo and takes over its tags, rating and colour labels.
local images = {
  new_image(7, "IMG_0001.CR3", { rating = 4, red = true, purple = true }),
  new_image(8, "it's \"2\" \\ $(touch x).NEF"),
  new_image(9, "IMG_0003.ARW"),
}
tags_of[images[1]] = { { name = "places|Lisbon" }, { name = "darktable|format|cr3" },
                       { name = "people|Ana" } }
set_editor("touch \"$here/../film roll/IMG_0001-Tessary.tif\"\n" ..
           "printf '%s' \"$(dirname \"$here\")/film roll/IMG_0001-Tessary.tif\" > \"$receipt\"")
local files = export(images, { 2, 3, 1 })

check_equal(read(scratch .. "/bin/argc"), "1\n", "the editor gets exactly one argument")
local manifest_text = read(scratch .. "/bin/manifest.json")
check(manifest_text ~= nil, "the editor received its manifest")
local ok, manifest = pcall(decode_json, manifest_text or "")
check(ok, "the manifest is JSON: " .. tostring(manifest))
if ok then
  check_equal(#manifest.inputs, 3, "photos in the job")
  for i, image in ipairs(images) do
    local input = manifest.inputs[i] or {}
    check_equal(input.path:find(scratch .. "/export/", 1, true), 1,
                "photo " .. i .. " is decoded from the export folder")
    check_equal(given[i], pixels_of(image), "photo " .. i .. " path is its exported copy")
    check_equal(input.name, image.filename, "photo " .. i .. " name")
    check_equal(input.original, film .. "/" .. image.filename, "photo " .. i .. " original")
    check_equal(input.catalogID, tostring(image.id), "photo " .. i .. " catalogID")
  end
  check_equal(manifest.directory, film, "the composite is saved beside the first photo")
  check_equal(manifest.host, "darktable", "the manifest names its host")
  check_equal(manifest.mode, "mean", "the chosen blend mode")
  check_equal(manifest.align, nil, "no alignment unless chosen")
  check(manifest.receipt ~= nil and not exists(manifest.receipt), "the receipt is removed")
end
check(not exists(scratch_root .. "/pwned") and not exists(scratch .. "/bin/pwned") and
      not exists("pwned"), "no file name reached a shell unquoted")

check_equal(#imported, 1, "one composite imported")
local composite = imported[1] and imported[1].image or {}
check_equal(imported[1] and imported[1].path, film .. "/IMG_0001-Tessary.tif", "imported path")
check(composite.grouped_with == images[1], "the composite is grouped with the first photo")
check_equal(composite.rating, 4, "rating copied")
check(composite.red == true and composite.purple == true and composite.green == false,
      "colour labels copied")
local attached_names = {}
for _, a in ipairs(attached) do
  check(a.image == composite, "tags go to the composite")
  attached_names[#attached_names + 1] = a.tag.name
end
check_equal(table.concat(attached_names, ","), "places|Lisbon,people|Ana",
            "the photographer's tags are copied, darktable's own are not")
for i, file in ipairs(files) do check(not exists(file), "exported copy " .. i .. " removed") end
check(export_folder_is_empty(), "every exported copy is removed")

-- 2. The editor fails at start-up: its message is shown, nothing is imported.
imported, printed = {}, {}
set_editor("echo 'Cannot open IMG_0002.NEF.' >&2\nexit 1")
export({ new_image(1, "a.jpg"), new_image(2, "b.jpg") }, { 1, 2 })
check_equal(#imported, 0, "nothing imported when the editor fails")
check_equal(printed[#printed], "Cannot open IMG_0002.NEF.", "the editor's message is shown")

-- 3. The editor closes without saving: nothing imported, no message.
imported, printed = {}, {}
set_editor("exit 0")
export({ new_image(1, "a.jpg"), new_image(2, "b.jpg") }, { 1, 2 })
check_equal(#imported, 0, "nothing imported when nothing was saved")
check_equal(#printed, 0, "no message when the user closed the editor")

-- 4. One photo: refused before anything is exported or started.
imported, printed = {}, {}
os.remove(scratch .. "/bin/argc")
local _, replaced = export({ new_image(1, "a.jpg") }, { 1 })
check(replaced ~= nil and #replaced == 0, "a single photo is not exported")
check_equal(printed[1], "Tessary needs at least two photos.", "single photo message")
check(not exists(scratch .. "/bin/argc"), "the editor is not started for one photo")

-- 5. Two photos of one name from two cards: darktable exports both to the same file name, yet
-- each reaches the editor as its own file and keeps its own original.
imported, printed = {}, {}
set_editor("exit 0")
local twins = { new_image(21, "DSC_0010.NEF", { path = scratch .. "/card1" }),
                new_image(22, "DSC_0010.NEF", { path = scratch .. "/card2" }) }
local twin_files = export(twins, { 1, 2 })
check_equal(twin_files[1], twin_files[2], "darktable's export names of the twins collide")
local twin_ok, twin_job = pcall(decode_json, read(scratch .. "/bin/manifest.json") or "")
check(twin_ok, "the twins' manifest is JSON")
if twin_ok then
  check(twin_job.inputs[1].path ~= twin_job.inputs[2].path, "each twin has its own file")
  for i, image in ipairs(twins) do
    check_equal(given[i], pixels_of(image), "twin " .. i .. " reaches the editor as itself")
    check_equal(twin_job.inputs[i].original, image.path .. "/DSC_0010.NEF", "twin " .. i .. " original")
  end
  check_equal(twin_job.directory, scratch .. "/card1", "the composite goes beside the first twin")
end
check(export_folder_is_empty(), "the twins' exported copies are removed")

-- 6. The lead photo is the one with the most stars (the first of several with as many): it comes
-- first in the job, names the composite and sets its folder, and the composite joins its group.
-- The options chosen reach the manifest.
imported, printed = {}, {}
choose(mode_box, "mean without outliers")
choose(align_box, "perspective")
os.execute("mkdir -p " .. quoted(scratch .. "/best"))
local rated = { new_image(31, "a.jpg", { rating = 2 }),
                new_image(32, "b.jpg", { rating = 5, path = scratch .. "/best" }),
                new_image(33, "c.jpg", { rating = 5 }),
                new_image(34, "d.jpg", { rating = -1 }) }
set_editor("touch \"$here/../best/b-Tessary.tif\"\n" ..
           "printf '%s' \"$(dirname \"$here\")/best/b-Tessary.tif\" > \"$receipt\"")
export(rated, { 4, 3, 2, 1 })
local rated_ok, rated_job = pcall(decode_json, read(scratch .. "/bin/manifest.json") or "")
check(rated_ok, "the rated photos' manifest is JSON")
if rated_ok then
  local names = {}
  for i, input in ipairs(rated_job.inputs) do
    names[i] = input.name
    check_equal(given[i], pixels_of(rated[({ 2, 1, 3, 4 })[i]]), "rated photo " .. i .. " file")
  end
  check_equal(table.concat(names, ","), "b.jpg,a.jpg,c.jpg,d.jpg", "the lead photo comes first")
  check_equal(rated_job.directory, scratch .. "/best", "the composite goes beside the lead photo")
  check_equal(rated_job.mode, "clipped", "the chosen blend mode by its manifest name")
  check_equal(rated_job.align, "homography", "the chosen alignment by its manifest name")
end
check(imported[1] and imported[1].image.grouped_with == rated[2],
      "the composite is grouped with the lead photo")
check(export_folder_is_empty(), "the rated photos' exported copies are removed")

os.execute("rm -rf " .. quoted(scratch_root))
if failures > 0 then
  io.stderr:write(failures .. " check(s) failed\n")
  os.exit(1)
end
print("darktable export target: all checks passed")
