-- What the Ardour test measures in a recording: the strokes' onsets, and where a pattern's loop
-- starts. Plain Lua 5.3 (the Ardour session tool's own interpreter); loaded with dofile.

local checks = {}

-- Reads a RIFF WAVE file (16/24/32-bit integer or 32-bit float) into one channel, the sum of
-- all channels. Returns { rate = , frames = , samples = {...} } or nil and a message.
function checks.read_wav (path)
	local file, err = io.open (path, "rb")
	if not file then return nil, err end
	local data = file:read ("a")
	file:close ()
	if #data < 12 or data:sub (1, 4) ~= "RIFF" or data:sub (9, 12) ~= "WAVE" then
		return nil, path .. ": not a WAVE file"
	end
	local pos, fmt, body, size = 13, nil, nil, nil
	while pos + 8 <= #data do
		local id = data:sub (pos, pos + 3)
		size = string.unpack ("<I4", data, pos + 4)
		if id == "fmt " then
			local tag, channels, rate, _, _, bits = string.unpack ("<I2I2I4I4I2I2", data, pos + 8)
			if tag == 0xFFFE then tag = string.unpack ("<I2", data, pos + 8 + 24) end
			fmt = { tag = tag, channels = channels, rate = rate, bits = bits }
		elseif id == "data" then
			body = pos + 8
			size = math.min (size, #data - body + 1)
			break
		end
		pos = pos + 8 + size + (size % 2)
	end
	if not fmt or not body then return nil, path .. ": no format or no data" end
	local item
	if fmt.tag == 3 and fmt.bits == 32 then
		item = "<f"
	elseif fmt.tag == 1 and (fmt.bits == 16 or fmt.bits == 24 or fmt.bits == 32) then
		item = "<i" .. (fmt.bits // 8)
	else
		return nil, string.format ("%s: sample format %d/%d bits not read", path, fmt.tag, fmt.bits)
	end
	local scale = fmt.tag == 3 and 1.0 or 1.0 / (2 ^ (fmt.bits - 1))
	local width = fmt.bits // 8
	local frames = size // (width * fmt.channels)
	local samples = {}
	-- A frame at a time in one unpack call, which Lua does far faster than item by item.
	local frame_format = string.rep (item:sub (2), fmt.channels)
	frame_format = "<" .. frame_format
	local frame_bytes = width * fmt.channels
	local p = body
	for n = 1, frames do
		local values = { string.unpack (frame_format, data, p) }
		local sum = 0.0
		for c = 1, fmt.channels do sum = sum + values[c] end
		samples[n] = sum * scale
		p = p + frame_bytes
	end
	return { rate = fmt.rate, frames = frames, samples = samples, channels = fmt.channels }
end

-- The onsets of strokes, in frames from the start: where the energy of the signal's slope
-- (which the ringing of earlier strokes hardly has) jumps well above that of the milliseconds
-- before. Each onset is moved to the first frame of the jump.
function checks.onsets (audio)
	local x, rate = audio.samples, audio.rate
	local hop = math.max (1, rate // 1000)
	local history = 8          -- hops of background before a hop
	local jump = 8.0           -- energy ratio that counts as a stroke
	local gap = rate * 0.05    -- closer onsets are one stroke
	local energy, peak = {}, 0.0
	local hops = #x // hop
	for k = 1, hops do
		local e = 0.0
		for n = math.max (2, (k - 1) * hop + 1), k * hop do
			local d = x[n] - x[n - 1]
			e = e + d * d
		end
		energy[k] = e
		if e > peak then peak = e end
	end
	local floor = peak * 1e-4
	local found, last = {}, -math.huge
	for k = 1, hops do
		local background = 0.0
		for j = math.max (1, k - history), k - 1 do
			if energy[j] > background then background = energy[j] end
		end
		if energy[k] > floor and energy[k] > jump * background then
			-- The first frame whose slope rises above the background's level per frame.
			local level = math.max (background / hop, floor / hop) * jump
			local first = k * hop
			for n = math.max (2, (k - 2) * hop + 1), k * hop do
				local d = x[n] - x[n - 1]
				if d * d > level then first = n - 1; break end
			end
			if first - last >= gap then
				found[#found + 1] = first
				last = first
			end
		end
	end
	return found
end

-- The frames where a loop of the pattern starts: an onset from which the loop's strokes follow
-- at their beats, at the tempo that holds there, with no other onset in between. `beats` are the
-- loop's strokes in beats from its start, `length` its length in beats, `seconds_per_beat (frame)`
-- the host's tempo map; `tolerance` in frames. Loops that would run past `frames` are left out.
function checks.loop_starts (onsets, beats, length, seconds_per_beat, rate, tolerance, frames)
	local starts = {}
	for i, start in ipairs (onsets) do
		local beat = seconds_per_beat (start) * rate
		local finish = start + length * beat
		if finish - tolerance <= frames then
			local matched, j = true, i
			for _, b in ipairs (beats) do
				local expected = start + b * beat
				if j > #onsets or math.abs (onsets[j] - expected) > tolerance then
					matched = false
					break
				end
				j = j + 1
			end
			if matched and j <= #onsets and onsets[j] < finish - tolerance then matched = false end
			if matched then starts[#starts + 1] = start end
		end
	end
	return starts
end

-- Whether every one of `expected` (frames) is in `measured`, within `tolerance`, and nothing else.
function checks.same_times (measured, expected, tolerance)
	if #measured ~= #expected then return false end
	for i = 1, #expected do
		if math.abs (measured[i] - expected[i]) > tolerance then return false end
	end
	return true
end

function checks.seconds (frames, rate)
	local text = {}
	for i, f in ipairs (frames) do text[i] = string.format ("%.4f", f / rate) end
	return #text > 0 and table.concat (text, " ") or "none"
end

return checks
