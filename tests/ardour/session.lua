-- The instrument in a real workstation: run by Ardour's session tool (ardour7-lua) on its own
-- "None (Dummy)" engine, from tests/ardour/ardour-test.sh, which passes everything in the
-- environment:
--
--   TOMBELO_FORMAT    LV2 or VST3
--   TOMBELO_PLUGIN    the plug-in: its LV2 URI, or its VST3 name
--   TOMBELO_OUTPUTS   the audio outputs Ardour must give it (2: the stereo plug-in)
--   TOMBELO_WORK      a new folder for the session and the recordings
--   TOMBELO_SCRIPTS   this folder (for audio_checks.lua)
--   TOMBELO_STEP      "create": make the session, checks 1 to 3, save it;
--                     "reopen": open the saved session in a new Ardour, checks 4 and 5
--
-- The session: one MIDI track with the instrument, a tempo map of 120 beats per minute that
-- turns to 100 at bar 3, "Start / Stop" active. Checked, with the values measured:
--   1. the audio outputs of the plug-in and of its track;
--   2. the controls as Ardour reads them on creation (their defaults);
--   3. the rhythm's loop through the tempo change, in Ardour's export of the session: its
--      downbeats on the host's bars (bar 3 at 4.0 s, bar 4 at 6.4 s, bar 5 at 8.8 s);
--   4. the controls as Ardour reads them after saving and reopening the session;
--   5. a Program Change to program 0 on the track in the middle of bar 1, the track on row 1
--      ("Pattern"): row 0 takes over at bar 2 (2.0 s), not before.
-- Each check prints "PASS: ..." or "FAIL: ..."; the last line counts them. A session that
-- cannot be created (Ardour's engine does not start) prints "SKIPPED: ..." instead.
-- The session tool runs the engine without any server (its default, the "None (Dummy)"
-- backend); Ardour's JACK backend on a private dummy JACK server lost its connection now and
-- then here ("JACK server has been closed"), which would make this test flaky.

local format = assert (os.getenv ("TOMBELO_FORMAT"))
local plugin_id = assert (os.getenv ("TOMBELO_PLUGIN"))
local expected_outputs = tonumber (os.getenv ("TOMBELO_OUTPUTS") or "2")
local work = assert (os.getenv ("TOMBELO_WORK"))
local step = assert (os.getenv ("TOMBELO_STEP"))
local checks = dofile (assert (os.getenv ("TOMBELO_SCRIPTS")) .. "/audio_checks.lua")

local rate = 48000
local session_dir = work .. "/session"
local session_name = "tombelo"
local export_preset = "6d0c3c4e-5f0b-4b7e-9a52-7d1f3c9e2a10" -- tombelo-test.preset
local tolerance = 0.003 * rate                              -- of a measured downbeat
local value_tolerance = 0.005                               -- of a control, normalized

-- The host's tempo map: 120 beats per minute for bars 1 and 2, then 100.
local tempo_change = 8 -- quarter notes
local function seconds_per_beat (frame)
	return frame < 4.0 * rate - tolerance and 0.5 or 0.6
end
local function bar_start (bar) -- 1-based bar, in frames
	if bar <= 3 then return (bar - 1) * 2.0 * rate end
	return math.floor ((4.0 + (bar - 3) * 2.4) * rate + 0.5)
end

-- The patterns of the demo library that the checks recognise: row 0, "Maqsum - Basic"; its
-- strokes in beats from the start of its one-bar loop. Row 1 ("Maqsum - Ka") strikes every
-- eighth note, which row 0's loop never matches.
local row0 = { 0, 0.5, 1.5, 2, 3 }
local row0_length = 4

-- Host values of the controls by their names, normalized; "Start / Stop" is set Active and
-- "Master Volume" 0.6 before the session is saved.
local defaults = {
	{ "Master Volume", 0.75 }, { "Reverb", 0.0 }, { "Limiter", 0.30 },
	{ "Limiter On/Off", 1.0 }, { "Make Up", 0.15 }, { "Start / Stop", 0.0 },
}
local saved = { ["Master Volume"] = 0.6, ["Start / Stop"] = 1.0 }

local passed, failed = 0, 0
local function report (ok, what)
	print ((ok and "PASS: " or "FAIL: ") .. format .. ": " .. what)
	if ok then passed = passed + 1 else failed = failed + 1 end
end
local function finish ()
	print (string.format ("tombelo-ardour %s: %d passed, %d failed", format, passed, failed))
end

-- The session's instrument: its track and its plug-in insert, or nil.
local function instrument ()
	for route in Session:get_routes ():iter () do
		local track = route:to_track ()
		if not track:isnil () and track:name () == "tombelo" then
			local proc = track:nth_plugin (0)
			if not proc:isnil () then return track, proc end
		end
	end
	return nil
end

-- The plug-in's controls by name, with each one's range.
local function controls (proc)
	local found = {}
	local automatable = proc:to_automatable ()
	for parameter in automatable:all_automatable_params ():iter () do
		local control = automatable:automation_control (parameter, false)
		if not control:isnil () then
			-- An LV2 property's control is named after its URI; its label is the plug-in's name.
			local label = control:desc ().label
			found[(label and label ~= "") and label or control:name ()] = control
		end
	end
	return found
end

local function normalized (control)
	local d = control:desc ()
	if d.upper == d.lower then return control:get_value () end
	return (control:get_value () - d.lower) / (d.upper - d.lower)
end

local function set_normalized (control, value)
	local d = control:desc ()
	control:set_value (d.lower + value * (d.upper - d.lower), PBD.GroupControlDisposition.NoGroup)
end

local function check_controls (proc, when, expected_of)
	local found = controls (proc)
	local ok, text = true, {}
	for _, entry in ipairs (defaults) do
		local name = entry[1]
		local expected = expected_of (name, entry[2])
		local control = found[name]
		if control then
			local value = normalized (control)
			local good = math.abs (value - expected) <= value_tolerance
			ok = ok and good
			text[#text + 1] = string.format ("\"%s\" %.3f (expected %.3f)%s", name, value, expected,
				good and "" or " WRONG")
		else
			ok = false
			text[#text + 1] = string.format ("\"%s\" missing", name)
		end
	end
	report (ok, "controls " .. when .. ": " .. table.concat (text, ", "))
end

-- Ardour's export of frames [0, length) of the master bus, read back; nil if there is none.
local function export (name, length)
	local folder = work .. "/" .. name
	os.execute ("mkdir -p '" .. folder .. "'")
	local exporter = Session:simple_export ()
	exporter:set_folder (folder)
	exporter:set_range (0, length)
	if not exporter:set_preset (export_preset) then
		print ("export: the preset tombelo-test.preset was not found")
		return nil
	end
	if not exporter:run_export () then
		print ("export: Ardour did not export " .. name)
		return nil
	end
	local list = io.popen ("ls '" .. folder .. "'/*.wav 2>/dev/null")
	local file = list:read ("l")
	list:close ()
	if not file then
		print ("export: no file in " .. folder)
		return nil
	end
	local audio, err = checks.read_wav (file)
	if not audio then print ("export: " .. err) end
	return audio
end

-- The downbeats of row 0's loop among the onsets of a recording.
local function row0_downbeats (audio, onsets)
	print (string.format ("%s: onsets (s): %s", format, checks.seconds (onsets, rate)))
	return checks.loop_starts (onsets, row0, row0_length, seconds_per_beat, rate, tolerance,
		audio.frames)
end

-- Ardour's export of the session from its start, once the kit has loaded: the instrument loads
-- its kit in the background, a key at a time, and the export runs faster than real time, so
-- the session is exported again (a bounded number of times) until bar 1 has all of its
-- `strokes`. Returns the recording and its onsets, or nil.
local function record (name, length, strokes)
	local audio, onsets
	for attempt = 1, 12 do
		sleep (0.5)
		audio = export (name .. "-" .. attempt, length)
		if not audio then return nil end
		onsets = checks.onsets (audio)
		local in_bar1 = 0
		for _, onset in ipairs (onsets) do
			if onset < bar_start (2) - tolerance then in_bar1 = in_bar1 + 1 end
		end
		if in_bar1 == strokes then break end
	end
	return audio, onsets
end

------------------------------------------------------------------------------------------------

-- Step "create": a new session with the instrument; checks 1 to 3; the session saved.
local function create ()
	if not create_session (session_dir, session_name, rate) then
		print ("SKIPPED: " .. format .. ": Ardour cannot start its engine and create a session")
		return "skipped"
	end

	local map = Temporal.TempoMap.write_copy ()
	map:set_tempo (Temporal.Tempo (120, 120, 4), Temporal.timepos_t (0))
	map:set_tempo (Temporal.Tempo (100, 100, 4),
		Temporal.timepos_t.from_ticks (Temporal.ticks_per_beat * tempo_change))
	Temporal.TempoMap.update (map)

	local plugin_type = format == "LV2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3
	local info = ARDOUR.LuaAPI.new_plugin_info (plugin_id, plugin_type)
	if info:isnil () then
		report (false, "Ardour does not find the plug-in " .. plugin_id)
		return
	end
	-- Without strict I/O: the plug-in's own outputs decide the track's.
	local midi = ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1)
	Session:new_midi_track (midi, midi, false, info, nil, nil, 1, "tombelo",
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
	local track, proc = instrument ()
	if not track then
		report (false, "Ardour made no track with the instrument")
		return
	end

	-- 1. outputs
	local insert = proc:to_insert ()
	local declared = insert:natural_output_streams ():n_audio ()
	local used = insert:output_streams ():n_audio ()
	local track_outputs = track:n_outputs ():n_audio ()
	report (declared == expected_outputs and used == expected_outputs and
		track_outputs == expected_outputs,
		string.format ("audio outputs: the plug-in declares %d, Ardour runs it with %d, " ..
			"its track has %d (expected %d)", declared, used, track_outputs, expected_outputs))

	-- 2. controls on creation
	check_controls (proc, "on creation", function (_, default) return default end)

	-- 3. the loop through the tempo change
	local found = controls (proc)
	for name, value in pairs (saved) do
		if found[name] then set_normalized (found[name], value) end
	end
	local audio, onsets = record ("tempo-map", bar_start (6) + rate // 10, #row0)
	if not audio then
		report (false, "tempo map: no recording")
	else
		local measured = row0_downbeats (audio, onsets)
		local expected = {}
		for bar = 1, 5 do expected[bar] = bar_start (bar) end
		report (checks.same_times (measured, expected, tolerance),
			string.format ("tempo map 120 -> 100 BPM at bar 3: downbeats at %s s (expected %s)",
				checks.seconds (measured, rate), checks.seconds (expected, rate)))
	end

	Session:save_state ("", false, false, false, false, false)
end

-- Step "reopen": the saved session in a new Ardour; checks 4 and 5.
local function reopen ()
	if not load_session (session_dir, session_name) then
		report (false, "Ardour cannot reopen the saved session")
		return
	end
	local track, proc = instrument ()
	if not track then
		report (false, "the reopened session has no instrument")
		return
	end

	-- 4. controls after reopening
	check_controls (proc, "after reopening",
		function (name, default) return saved[name] or default end)

	-- 5. a Program Change on the track
	local found = controls (proc)
	if found["Pattern"] then set_normalized (found["Pattern"], 1 / 127) end
	local sender = ARDOUR.LuaAPI.new_luaproc (Session, "tombelo test: Program Change at a sample")
	if sender:isnil () then
		report (false, "Program Change: cannot add the script that sends it")
		return
	end
	local sent_at = bar_start (1) + 2 * 0.5 * rate -- bar 1, beat 3
	ARDOUR.LuaAPI.set_processor_param (sender, 0, 0)
	ARDOUR.LuaAPI.set_processor_param (sender, 1, sent_at)
	track:add_processor_by_index (sender, 0, nil, true)
	-- Up to the tempo change, so that this check does not depend on the one before. Bar 1 is
	-- row 1's: eight strokes.
	local audio, onsets = record ("program-change", bar_start (3) + rate // 10, 8)
	if not audio then
		report (false, "Program Change: no recording")
		return
	end
	local measured = row0_downbeats (audio, onsets)
	local expected = { bar_start (2) }
	report (checks.same_times (measured, expected, tolerance),
		string.format ("Program Change 0 at %.2f s, the track on row 1: row 0's downbeats at " ..
			"%s s (expected %s: from bar 2 on)", sent_at / rate, checks.seconds (measured, rate),
			checks.seconds (expected, rate)))
end

local outcome
if step == "create" then outcome = create () else outcome = reopen () end
if outcome ~= "skipped" then finish () end
if Session then close_session () end
