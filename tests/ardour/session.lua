-- The instrument in a real workstation, one step at a time, each in a process of its own: run by
-- Ardour's session tool (ardour7-lua) from tests/ardour/ardour-test.sh, which passes everything
-- in the environment:
--
--   TOMBELO_FORMAT    LV2 or VST3
--   TOMBELO_PLUGIN    the plug-in: its LV2 URI, or its VST3 name
--   TOMBELO_OUTPUTS   the audio outputs Ardour must give it (2: the stereo plug-in)
--   TOMBELO_WORK      the folder of the session ("session") and the recordings
--   TOMBELO_SCRIPTS   this folder (for audio_checks.lua)
--   TOMBELO_STEP      one of the steps below
--   TOMBELO_RECORDING the recording to check (steps "tempo-map" and "program-change")
--
-- Steps, in order (the shell script exports the session with ardour7-export after "create" and
-- after "reopen"):
--   create          a new session: one MIDI track with the instrument, a tempo map of 120 beats
--                   per minute turning to 100 at bar 3; checks 1. the audio outputs of the
--                   plug-in and its track, 2. the controls as Ardour reads them on creation
--                   (their defaults); then "Start / Stop" Active, "Master Volume" 0.6, "Tune",
--                   "Swing" and "Slap Pan" moved; saved.
--   tempo-map       3. in the export: the rhythm's downbeats on the host's bars through the
--                   tempo change (0, 2, 4, 6.4, 8.8 s).
--   reopen          the saved session in a new Ardour: 4. the controls as Ardour reads them;
--                   then the track on row 1 ("Pattern") and a Program Change to program 0 on
--                   the track at bar 1, beat 3 (1.0 s); saved.
--   program-change  5. in the export: row 0 takes over at bar 2 (2.0 s), not before.
-- Each check prints "PASS: ..." or "FAIL: ..." with the values measured, and each step ends with
-- a line counting them. A session that cannot be created (Ardour's engine does not start)
-- prints "SKIPPED: ..." instead; a recording whose bar 1 is incomplete (the kit was still
-- loading when the export began) prints "RETRY: ...", and the shell script exports again.
--
-- The session tool runs Ardour's engine without any server (its "None (Dummy)" backend).
-- Ardour's JACK backend on a private dummy JACK server lost its connection now and then here
-- ("JACK server has been closed"), and exporting from within the session tool
-- (Session:simple_export) crashed Ardour 7.3 in about one run of six, even with its own
-- synthesizer; ardour7-export, Ardour's command-line export, has not.

local format = assert (os.getenv ("TOMBELO_FORMAT"))
local step = assert (os.getenv ("TOMBELO_STEP"))
local work = assert (os.getenv ("TOMBELO_WORK"))
local checks = dofile (assert (os.getenv ("TOMBELO_SCRIPTS")) .. "/audio_checks.lua")

local rate = 48000
local session_dir = work .. "/session"
local session_name = "tombelo"
local tolerance = 0.003 * rate -- of a measured downbeat, in frames
local value_tolerance = 0.005  -- of a control, normalized

-- The host's tempo map: 120 beats per minute for bars 1 and 2 (8 quarter notes), then 100.
local tempo_change = 8
local function seconds_per_beat (frame)
	return frame < 4.0 * rate - tolerance and 0.5 or 0.6
end
local function bar_start (bar) -- 1-based bar, in frames
	if bar <= 3 then return (bar - 1) * 2.0 * rate end
	return math.floor ((4.0 + (bar - 3) * 2.4) * rate + 0.5)
end
-- The export: from the start to just after bar 6 begins.
local export_length = bar_start (6) + rate // 10

-- The patterns of the demo library that the checks recognise: row 0, "Maqsum - Basic"; its
-- strokes in beats from the start of its one-bar loop. Row 1 ("Maqsum - Ka") strikes every
-- eighth note (8 strokes a bar), which row 0's loop never matches.
local row0 = { 0, 0.5, 1.5, 2, 3 }
local row0_length = 4
local row1_strokes = 8

-- Host values of the controls by their names, normalized.
-- Then some of the drum's shape and groove controls: the session plays the drum tuned up by
-- 240 cents with "Swing" at 30 % (which moves none of row 0's eighth-note strokes) and its Slap
-- panned; reopened, they come back.
local defaults = {
	{ "Master Volume", 0.75 }, { "Reverb", 0.0 }, { "Limiter", 0.30 },
	{ "Limiter On/Off", 1.0 }, { "Make Up", 0.15 }, { "Start / Stop", 0.0 },
	{ "Tune", 0.5 }, { "Swing", 0.0 }, { "Dum Level", 60 / 66 }, { "Slap Pan", 0.5 },
	{ "Ka Mute", 0.0 },
}
local saved = { ["Master Volume"] = 0.6, ["Start / Stop"] = 1.0, ["Tune"] = 0.6,
	["Swing"] = 0.4, ["Slap Pan"] = 0.2 }
local program_change_at = bar_start (1) + 2 * 0.5 * rate -- bar 1, beat 3

local passed, failed = 0, 0
local function report (ok, what)
	print ((ok and "PASS: " or "FAIL: ") .. format .. ": " .. what)
	if ok then passed = passed + 1 else failed = failed + 1 end
end

------------------------------------------------------------------------------------------------
-- Sessions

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

-- The plug-in's controls by name, and the names Ardour shows more than once (an LV2
-- plug-in that offered a parameter both as a property and as a control port).
local function controls (proc)
	local found, twice = {}, {}
	local automatable = proc:to_automatable ()
	for parameter in automatable:all_automatable_params ():iter () do
		local control = automatable:automation_control (parameter, false)
		if not control:isnil () then
			-- An LV2 property's control is named after its URI; its label is the plug-in's name
			-- for it, as a control port's is.
			local label = control:desc ().label
			local name = (label and label ~= "") and label or control:name ()
			if found[name] then twice[#twice + 1] = name end
			found[name] = control
		end
	end
	return found, twice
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
	local found, twice = controls (proc)
	local ok, text = #twice == 0, {}
	for _, name in ipairs (twice) do
		text[#text + 1] = string.format ("\"%s\" shown twice", name)
	end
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

-- Plays the session in real time until the instrument sounds, and a second more: the
-- instrument loads its kit in the background once it runs (and caches the converted samples,
-- which the export's own Ardour then finds).
local function warm_up (track)
	Session:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustRoll,
		ARDOUR.TransportRequestSource.TRS_UI)
	for _ = 1, 40 do
		if track:peak_meter ():meter_level (0, ARDOUR.MeterType.MeterPeak) > -60 then break end
		sleep (0.25)
	end
	sleep (1)
	Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	sleep (0.5)
end

-- Saves the session with a session range of [0, export_length), which ardour7-export exports.
-- The session tool cannot set the range, so it goes into the saved file.
local function save_with_range ()
	-- The controls set last reach the plug-in (and its saved state) in the next cycles.
	sleep (1)
	Session:save_state ("", false, false, false, false, false)
	local path = session_dir .. "/" .. session_name .. ".ardour"
	local file = assert (io.open (path, "rb"))
	local xml = file:read ("a")
	file:close ()
	-- Positions in a session file are superclock ticks (282240000 a second), "a" for audio time.
	local range = string.format ('<Location id="900001" name="session" start="a0" end="a%d" ' ..
		'flags="IsSessionRange" locked="0" timestamp="0" cue="0"/>', export_length * 282240000 // rate)
	local count
	xml, count = xml:gsub ('<Location [^>]-flags="IsSessionRange"[^>]-/>', range, 1)
	if count == 0 then xml, count = xml:gsub ("<Locations/>", "<Locations>" .. range .. "</Locations>", 1) end
	if count == 0 then xml, count = xml:gsub ("<Locations>", "<Locations>" .. range, 1) end
	assert (count == 1, "no Locations in " .. path)
	file = assert (io.open (path, "wb"))
	file:write (xml)
	file:close ()
	print ("tombelo-ardour: saved")
end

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

	local plugin_id = assert (os.getenv ("TOMBELO_PLUGIN"))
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
	local expected_outputs = tonumber (os.getenv ("TOMBELO_OUTPUTS") or "2")
	local insert = proc:to_insert ()
	local declared = insert:natural_output_streams ():n_audio ()
	local used = insert:output_streams ():n_audio ()
	local track_outputs = track:n_outputs ():n_audio ()
	report (declared == expected_outputs and used == expected_outputs and
		track_outputs == expected_outputs,
		string.format ("audio outputs: the plug-in declares %d, Ardour runs it with %d, " ..
			"its track has %d (expected %d)", declared, used, track_outputs, expected_outputs))

	-- 2. controls on creation, once the plug-in has run a few cycles (an LV2 plug-in can only
	-- tell its values while it runs)
	sleep (1)
	check_controls (proc, "on creation", function (_, default) return default end)

	local found = controls (proc)
	for name, value in pairs (saved) do
		if found[name] then set_normalized (found[name], value) end
	end
	warm_up (track)
	save_with_range ()
end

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

	local found = controls (proc)
	if not found["Pattern"] then
		report (false, "Program Change: the plug-in has no \"Pattern\" control to start on row 1")
		return
	end
	set_normalized (found["Pattern"], 1 / 127)
	local sender = ARDOUR.LuaAPI.new_luaproc (Session, "tombelo test: Program Change at a sample")
	if sender:isnil () then
		report (false, "Program Change: cannot add the script that sends it")
		return
	end
	ARDOUR.LuaAPI.set_processor_param (sender, 0, 0)
	ARDOUR.LuaAPI.set_processor_param (sender, 1, program_change_at)
	track:add_processor_by_index (sender, 0, nil, true)
	save_with_range ()
end

------------------------------------------------------------------------------------------------
-- Recordings

-- The recording with its onsets; nil and why not, or "retry" and why when its bar 1 lacks some
-- of its `strokes` (the kit was still loading).
local function recording (strokes)
	local audio, err = checks.read_wav (assert (os.getenv ("TOMBELO_RECORDING")))
	if not audio then return nil, err end
	if audio.rate ~= rate then return nil, "the recording is not at " .. rate .. " Hz" end
	local onsets = checks.onsets (audio)
	print (string.format ("%s: onsets (s): %s", format, checks.seconds (onsets, rate)))
	local in_bar1 = 0
	for _, onset in ipairs (onsets) do
		if onset < bar_start (2) - tolerance then in_bar1 = in_bar1 + 1 end
	end
	if in_bar1 ~= strokes then
		return nil, string.format ("%d of the %d strokes of bar 1 sounded", in_bar1, strokes), true
	end
	return audio, onsets
end

local function row0_downbeats (audio, onsets, frames)
	return checks.loop_starts (onsets, row0, row0_length, seconds_per_beat, rate, tolerance,
		frames or audio.frames)
end

-- 3. the loop through the tempo change
local function tempo_map ()
	local audio, onsets, again = recording (#row0)
	if not audio then
		if again then print ("RETRY: " .. format .. ": " .. onsets) return "retry" end
		report (false, "tempo map: " .. onsets)
		return
	end
	local measured = row0_downbeats (audio, onsets)
	local expected = {}
	for bar = 1, 5 do expected[bar] = bar_start (bar) end
	report (checks.same_times (measured, expected, tolerance),
		string.format ("tempo map 120 -> 100 BPM at bar 3: downbeats at %s s (expected %s)",
			checks.seconds (measured, rate), checks.seconds (expected, rate)))
end

-- 5. the Program Change
local function program_change ()
	local audio, onsets, again = recording (row1_strokes)
	if not audio then
		if again then print ("RETRY: " .. format .. ": " .. onsets) return "retry" end
		report (false, "Program Change: " .. onsets)
		return
	end
	-- Up to the tempo change, so that this check does not depend on the one before.
	local measured = row0_downbeats (audio, onsets, bar_start (3) + rate // 10)
	local expected = { bar_start (2) }
	report (checks.same_times (measured, expected, tolerance),
		string.format ("Program Change 0 at %.2f s, the track on row 1: row 0's downbeats " ..
			"before the tempo change at %s s (expected %s: from bar 2 on)",
			program_change_at / rate, checks.seconds (measured, rate),
			checks.seconds (expected, rate)))
end

------------------------------------------------------------------------------------------------

local steps = { create = create, reopen = reopen, ["tempo-map"] = tempo_map,
	["program-change"] = program_change }
local outcome = assert (steps[step], "unknown step " .. step) ()
if outcome ~= "skipped" and outcome ~= "retry" then
	print (string.format ("tombelo-ardour %s %s: %d passed, %d failed", format, step, passed, failed))
end
if Session then close_session () end
