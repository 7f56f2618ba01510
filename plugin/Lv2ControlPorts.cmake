# cmake -DBUNDLE=<bundle folder> -P Lv2ControlPorts.cmake
#
# JUCE describes the plug-in's parameters as LV2 properties (patch:writable), which a host
# sets with patch:Set and learns only from the plug-in's own patch:Set messages. Ardour 7 keeps
# a property control's value only from what the host itself last set: its controls and
# automation lanes read 0 on creation and after reopening a session, whatever the plug-in
# reports. So the parameters become input control ports instead, which every host reads from
# lv2:default, sets itself and saves with its session: one port per parameter, in the order of
# the parameter list, right after JUCE's own ports (plugin/TombeloProcessor.cpp reads them
# there), its symbol the parameter's identifier, with the parameter's name, range, default,
# port properties and scale points. The properties go, so that no host shows a control twice.
set(description "${BUNDLE}/dsp.ttl")
if(NOT EXISTS "${description}")
    message(FATAL_ERROR "Lv2ControlPorts: ${description} is missing")
endif()
file(READ "${description}" text)

function(fail what)
    message(FATAL_ERROR "Lv2ControlPorts: ${description}: ${what}")
endfunction()

# The parameters, in JUCE's order.
string(REGEX MATCH "\tpatch:writable\n(\t\tplug:[A-Za-z0-9_]+ [,;]\n)+" writable "${text}")
if(writable STREQUAL "")
    fail("no patch:writable list")
endif()
string(REGEX MATCHALL "plug:[A-Za-z0-9_]+" parameters "${writable}")
string(REGEX REPLACE "\tpatch:(writable|readable)\n(\t\tplug:[A-Za-z0-9_]+ [,;]\n)+" "" text
                     "${text}")

# JUCE's ports end with the "enabled" port; the parameters' ports follow it.
set(last_port "\t\tlv2:designation lv2:enabled ;")
string(FIND "${text}" "${last_port}" found)
if(found EQUAL -1)
    fail("no lv2:enabled port")
endif()
string(REGEX MATCHALL "lv2:index [0-9]+" indices "${text}")
set(index -1)
foreach(entry ${indices})
    string(REGEX MATCH "[0-9]+$" number "${entry}")
    if(number GREATER index)
        set(index ${number})
    endif()
endforeach()

set(ports "")
foreach(parameter ${parameters})
    string(REPLACE "plug:" "" symbol "${parameter}")
    set(head "${parameter}\n\ta lv2:Parameter ;\n")
    string(FIND "${text}" "${head}" start)
    if(start EQUAL -1)
        fail("no description of ${parameter}")
    endif()
    string(SUBSTRING "${text}" ${start} -1 rest)
    string(FIND "${rest}" " .\n" length)
    if(length EQUAL -1)
        fail("the description of ${parameter} does not end")
    endif()
    string(SUBSTRING "${rest}" 0 ${length} block)
    string(LENGTH "${head}" head_length)
    string(SUBSTRING "${block}" ${head_length} -1 body)
    if(NOT body MATCHES "\trdfs:range atom:Float ;\n")
        fail("${parameter} is not a number")
    endif()
    string(REPLACE "\trdfs:range atom:Float ;\n" "" body "${body}")
    string(REGEX REPLACE "^\trdfs:label " "\tlv2:name " body "${body}")
    string(REGEX REPLACE "\n\t" "\n\t\t" body "\t${body}")
    math(EXPR index "${index} + 1")
    string(APPEND ports "\t] , [\n\t\ta lv2:InputPort , lv2:ControlPort ;\n"
                        "\t\tlv2:index ${index} ;\n\t\tlv2:symbol \"${symbol}\" ;\n${body} ;\n")
    # The property's own description goes with it.
    string(LENGTH "${block} .\n\n" block_length)
    string(SUBSTRING "${text}" ${start} ${block_length} whole)
    string(REPLACE "${whole}" "" text "${text}")
endforeach()

set(end_of_ports "\t] ;\n\topts:supportedOption")
string(FIND "${text}" "${end_of_ports}" found)
if(found EQUAL -1)
    fail("no end of the port list")
endif()
string(REPLACE "${end_of_ports}" "${ports}${end_of_ports}" text "${text}")
file(WRITE "${description}" "${text}")
