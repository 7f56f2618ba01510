# cmake -DBUNDLE=<bundle folder> -P Lv2RoomPorts.cmake
#
# JUCE numbers the audio ports' names across the buses ("Audio Out 3", "Audio Out 4"); hosts that
# list ports by name alone would not tell the "Room" bus from the main output. Its two ports are
# named after the bus; their symbols stay as JUCE wrote them.
set(description "${BUNDLE}/dsp.ttl")
if(NOT EXISTS "${description}")
    message(FATAL_ERROR "Lv2RoomPorts: ${description} is missing")
endif()
file(READ "${description}" text)
foreach(pair "3;Room Left" "4;Room Right")
    list(GET pair 0 number)
    list(GET pair 1 name)
    set(old "lv2:symbol \"audio_out_${number}\" ;\n\t\tlv2:name \"Audio Out ${number}\" ;")
    set(new "lv2:symbol \"audio_out_${number}\" ;\n\t\tlv2:name \"${name}\" ;")
    string(FIND "${text}" "${old}" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "Lv2RoomPorts: ${description} has no port audio_out_${number}")
    endif()
    string(REPLACE "${old}" "${new}" text "${text}")
endforeach()
file(WRITE "${description}" "${text}")
