# cmake -DBUNDLE=<bundle folder> -P Lv2InstrumentClass.cmake
#
# JUCE names the plug-in's class (an instrument) in dsp.ttl only; its manifest.ttl says a plain
# lv2:Plugin. Hosts that sort their plug-ins from the manifests alone would file the instrument
# under plain plug-ins, so the manifest names the class too. lv2:Plugin stays beside it: that is
# the type hosts look for when they discover plug-ins in a manifest.
set(manifest "${BUNDLE}/manifest.ttl")
set(description "${BUNDLE}/dsp.ttl")
foreach(path "${manifest}" "${description}")
    if(NOT EXISTS "${path}")
        message(FATAL_ERROR "Lv2InstrumentClass: ${path} is missing")
    endif()
endforeach()
file(READ "${description}" text)
if(NOT text MATCHES "\ta lv2:InstrumentPlugin ;")
    message(FATAL_ERROR "Lv2InstrumentClass: ${description} does not describe an instrument")
endif()
file(READ "${manifest}" text)
string(REPLACE "\ta lv2:Plugin ;" "\ta lv2:InstrumentPlugin , lv2:Plugin ;" text "${text}")
if(NOT text MATCHES "\ta lv2:InstrumentPlugin , lv2:Plugin ;")
    message(FATAL_ERROR "Lv2InstrumentClass: ${manifest} names no plug-in class to replace")
endif()
file(WRITE "${manifest}" "${text}")
