ardour {
	["type"]    = "dsp",
	name        = "tombelo test: Program Change at a sample",
	category    = "Utility",
	license     = "MIT",
	author      = "tombelo tests",
	description = [[Passes the track's MIDI on and adds one Program Change (channel 1) when the rolling transport reaches the given session sample. Ardour's session tool cannot create MIDI regions, so the Ardour test sends its Program Change from here, in the track's own MIDI stream ahead of the instrument.]]
}

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } }
end

function dsp_params ()
	return {
		{ ["type"] = "input", name = "Program", min = 0, max = 127, default = 0, integer = true },
		-- Below 2^24, where a control's float holds every sample position exactly.
		{ ["type"] = "input", name = "Sample", min = -1, max = 16777215, default = -1, integer = true },
	}
end

function dsp_run (_, _, n_samples)
	local ctrl = CtrlPorts:array ()
	local events = {}
	for _, event in ipairs (midiin) do
		events[#events + 1] = { time = event["time"], data = event["data"] }
	end
	local target = math.floor (ctrl[2])
	if target >= 0 and Session:transport_rolling () then
		local start = Session:transport_sample ()
		if target >= start and target < start + n_samples then
			-- Event times count from 1.
			events[#events + 1] = { time = target - start + 1, data = { 0xC0, math.floor (ctrl[1]) } }
		end
	end
	table.sort (events, function (a, b) return a.time < b.time end)
	for i, event in ipairs (events) do
		midiout[i] = event
	end
end
