-- SPDX-License-Identifier: GPL-3.0-or-later
--[[
  Tessary export target for darktable.

  Adds "Tessary" to the target storage list of the export module. The selected images are
  exported in the chosen format (16-bit TIFF keeps the most of them), Tessary opens them as
  one job, and when it saves a composite, the file is imported beside the lead photo, grouped
  with it, and given its tags, rating and colour labels.

  The lead photo is the selected photo with the most stars (of several with as many, the first
  in darktable's export order): it names the composite, sets the folder it is saved in and
  starts at the top of the layers at full opacity. The storage's options choose how Tessary
  starts blending: the mode (mean, median, mean without outliers, lighten, darken, focus stack,
  fuse exposures, merge to HDR) and whether the photos are aligned first; both can still be
  changed in the window.

  Installation: copy this file to ~/.config/darktable/lua/contrib/tessary.lua and start it from
  the script manager, or add the line  require "contrib/tessary"  to ~/.config/darktable/luarc.
  The path of the tessary program is set in preferences > lua options (default: tessary, found
  on the PATH).
]]

local dt = require "darktable"

local SCRIPT = "tessary"

-- Formats the editor decodes.
local SUPPORTED_EXTENSIONS = { tif = true, tiff = true, jpg = true, jpeg = true, png = true,
                               webp = true }

local COLOUR_LABELS = { "red", "yellow", "green", "blue", "purple" }

-- The storage's options: the manifest's "mode" and "align" values, shown by their labels.
local MODES = {
  { value = "mean", label = "mean" },
  { value = "median", label = "median" },
  { value = "clipped", label = "mean without outliers" },
  { value = "lighten", label = "lighten" },
  { value = "darken", label = "darken" },
  { value = "focus", label = "focus stack" },
  { value = "fuse", label = "fuse exposures" },
  { value = "hdr", label = "merge to HDR" },
}
local ALIGNMENTS = {
  { value = nil, label = "off" },
  { value = "similarity", label = "handheld (shift, rotation, scale)" },
  { value = "homography", label = "perspective" },
}

dt.preferences.register(SCRIPT, "executable", "file", "Tessary executable",
  "the tessary program that opens the exported photos", "tessary")

-- One word for sh -c: everything inside single quotes is literal, and a single quote is
-- closed, escaped and reopened.
local function shell_word(text)
  return "'" .. text:gsub("'", "'\\''") .. "'"
end

local function json_string(text)
  local escaped = text:gsub('[%c"\\]', function(c)
    if c == '"' then return '\\"' end
    if c == "\\" then return "\\\\" end
    return string.format("\\u%04x", c:byte())
  end)
  return '"' .. escaped .. '"'
end

local function original_of(image)
  return image.path .. "/" .. image.filename
end

-- The job manifest for the exported photos, the lead photo first: each photo named by its
-- file, decoded from its exported copy, its own file being the original; the composite is saved
-- in the lead photo's folder, blended as the options say.
local function manifest_text(exports, receipt, options)
  local inputs = {}
  for _, export in ipairs(exports) do
    local image = export.image
    inputs[#inputs + 1] = string.format('    {"path": %s, "name": %s, "original": %s, "catalogID": %s}',
      json_string(export.filename), json_string(image.filename), json_string(original_of(image)),
      json_string(tostring(image.id)))
  end
  local choices = '  "mode": ' .. json_string(options.mode) .. ",\n"
  if options.align then choices = choices .. '  "align": ' .. json_string(options.align) .. ",\n" end
  return "{\n  \"host\": \"darktable\",\n" ..
         "  \"inputs\": [\n" .. table.concat(inputs, ",\n") .. "\n  ],\n" .. choices ..
         "  \"receipt\": " .. json_string(receipt) .. ",\n" ..
         "  \"directory\": " .. json_string(exports[1].image.path) .. "\n}\n"
end

local function read_file(path)
  local file = io.open(path, "rb")
  if not file then return nil end
  local text = file:read("a")
  file:close()
  return text
end

local function write_file(path, text)
  local file, message = io.open(path, "wb")
  if not file then return nil, message end
  local ok, write_message = file:write(text)
  file:close()
  if not ok then return nil, write_message end
  return true
end

-- The composite takes over what the photographer gave the first photo.
local function adopt_metadata(composite, source)
  composite:group_with(source)
  for _, tag in ipairs(dt.tags.get_tags(source)) do
    -- darktable's own tags (format, history, ...) describe the file and are set on import.
    if not tostring(tag.name):find("^darktable|") then dt.tags.attach(tag, composite) end
  end
  composite.rating = source.rating
  for _, label in ipairs(COLOUR_LABELS) do composite[label] = source[label] end
end

local function supported(_, format)
  return SUPPORTED_EXTENSIONS[string.lower(format.extension)] == true
end

-- The options, kept between sessions in darktable's preferences.
local function saved_choice(name, choices)
  local saved = dt.preferences.read(SCRIPT, name, "string")
  for index, choice in ipairs(choices) do
    if choice.label == saved then return index end
  end
  return 1
end

local function choice_box(name, label, tooltip, choices)
  local box = { label = label, tooltip = tooltip, selected = saved_choice(name, choices),
                changed_callback = function(self)
                  dt.preferences.write(SCRIPT, name, "string", choices[self.selected].label)
                end }
  for _, choice in ipairs(choices) do box[#box + 1] = choice.label end
  return dt.new_widget("combobox")(box)
end

local mode_box = choice_box("mode", "blend",
  "how Tessary combines the photos at each pixel; it can be changed in the window", MODES)
local align_box = choice_box("align", "align photos",
  "line the photos up onto the lead photo before blending", ALIGNMENTS)

local function initialize(_, _, images, _, extra_data)
  if #images < 2 then
    dt.print("Tessary needs at least two photos.")
    return {}
  end
  extra_data.exports = {}
  extra_data.options = { mode = (MODES[mode_box.selected] or MODES[1]).value,
                         align = (ALIGNMENTS[align_box.selected] or ALIGNMENTS[1]).value }
  -- A file name no other job holds while this one runs; it makes the exports' names unique.
  extra_data.reserved = os.tmpname()
  extra_data.token = "tessary-" .. extra_data.reserved:match("[^/]*$")
end

-- darktable names each export after its photo's file alone, in one temporary folder: two photos
-- of the same name (from two cards or two cameras) are exported to the same file, the second
-- over the first. Each export is therefore moved, as soon as it is stored, to a name of its own
-- in the same folder (so the move never crosses file systems), before the next photo is exported.
local function unique_name(filename, token, number)
  local folder, name = filename:match("^(.*/)([^/]*)$")
  if not folder then folder, name = "", filename end
  return folder .. token .. "-" .. number .. "-" .. name
end

local function store(_, image, _, filename, number, _, _, extra_data)
  local moved = unique_name(filename, extra_data.token, number)
  local ok, message = os.rename(filename, moved)
  if not ok then
    extra_data.failure = extra_data.failure or ("Cannot keep the export of " .. image.filename ..
                                                ": " .. tostring(message))
    moved = filename
  end
  table.insert(extra_data.exports, { image = image, filename = moved, number = number })
end

-- Runs the editor on the job and returns the saved composite's path, or nil and the reason.
local function run_editor(exports, options)
  local manifest, receipt, errors = os.tmpname(), os.tmpname(), os.tmpname()
  local saved, reason
  local ok, message = write_file(manifest, manifest_text(exports, receipt, options))
  if ok then
    local program = dt.preferences.read(SCRIPT, "executable", "file")
    if program == nil or program == "" then program = "tessary" end
    local status = dt.control.execute(shell_word(program) .. " " .. shell_word(manifest) ..
                                      " 2>" .. shell_word(errors))
    saved = read_file(receipt)
    if saved == nil or saved == "" then
      saved = nil
      if status ~= 0 then
        reason = (read_file(errors) or ""):match("[^\n]+") or "Tessary could not be started."
      end
    end
  else
    reason = "Cannot write the Tessary job: " .. tostring(message)
  end
  for _, path in ipairs({ manifest, receipt, errors }) do os.remove(path) end
  return saved, reason
end

local function finalize(_, _, extra_data)
  local exports = extra_data.exports
  if exports == nil then return end -- refused in initialize
  -- Exports may finish in any order; the job keeps darktable's order, but for the lead photo,
  -- which comes first.
  table.sort(exports, function(a, b) return a.number < b.number end)
  local lead = 1
  for i, export in ipairs(exports) do
    if export.image.rating > exports[lead].image.rating then lead = i end
  end
  table.insert(exports, 1, table.remove(exports, lead))
  if extra_data.failure then
    dt.print(extra_data.failure)
  elseif #exports < 2 then
    dt.print("Tessary needs at least two photos.")
  else
    local saved, reason = run_editor(exports, extra_data.options)
    if saved then
      local composite = dt.database.import(saved)
      if composite then adopt_metadata(composite, exports[1].image) end
      dt.print("Tessary saved " .. saved)
    elseif reason then
      dt.print(reason)
    end
  end
  for _, export in ipairs(exports) do os.remove(export.filename) end
  os.remove(extra_data.reserved)
end

dt.register_storage(SCRIPT, "Tessary", store, finalize, supported, initialize,
  dt.new_widget("box") { orientation = "vertical", mode_box, align_box })

local script_data = {}
script_data.metadata = {
  name = "Tessary",
  purpose = "blend the exported photos into one composite with Tessary",
}
script_data.destroy = function()
  if dt.destroy_storage then dt.destroy_storage(SCRIPT) end
end
return script_data
