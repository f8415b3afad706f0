# The host target's replay over a corpus that skips operations must fail and
# name each one it skips, and only those: its count is what holds the
# committed corpus to every road. Run as
#   cmake -DREPLAY=<replay program> -DCORPUS=<input or folder>
#         -DTAKEN=<operations the corpus takes> -DSKIPPED=<operations it skips>
#         -P replaycount.cmake
# SKIPPED names the first and the last operation, so that a count that stops
# short of either end is caught.
foreach(variable REPLAY CORPUS TAKEN SKIPPED)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "replaycount: ${variable} is not set")
    endif()
endforeach()

execute_process(COMMAND ${REPLAY} ${CORPUS} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "replay answered ${result}\n${out}${err}")
if(result EQUAL 0)
    message(FATAL_ERROR "replaycount: the replay passed a corpus that skips ${SKIPPED}")
endif()

string(REGEX MATCH "operations taken: ([^\n]*)" line "${out}")
if(NOT line)
    message(FATAL_ERROR "replaycount: the replay printed no count of operations")
endif()
string(REPLACE ", " ";" counts "${CMAKE_MATCH_1}")
string(REGEX MATCH "no input of the corpus takes ([^\n]*)" named "${err}")
if(NOT named)
    message(FATAL_ERROR "replaycount: the replay failed without naming what the corpus skips")
endif()
string(REPLACE ", " ";" named "${CMAKE_MATCH_1}")

# Every operation counted 0 is named, every other one is not.
set(counted)
foreach(entry IN LISTS counts)
    if(NOT entry MATCHES "^([A-Za-z]+) ([0-9]+)$")
        message(FATAL_ERROR "replaycount: unreadable count '${entry}'")
    endif()
    set(operation ${CMAKE_MATCH_1})
    set(count ${CMAKE_MATCH_2})
    list(APPEND counted ${operation})
    list(FIND named ${operation} at)
    if(count EQUAL 0 AND at EQUAL -1)
        message(FATAL_ERROR "replaycount: ${operation} is taken by no input but not named")
    endif()
    if(count GREATER 0 AND NOT at EQUAL -1)
        message(FATAL_ERROR "replaycount: ${operation} is taken by ${count} inputs but named as skipped")
    endif()
endforeach()

foreach(operation IN LISTS SKIPPED)
    list(FIND counted ${operation} at)
    if(at EQUAL -1)
        message(FATAL_ERROR "replaycount: the count leaves out ${operation}")
    endif()
    list(FIND named ${operation} at)
    if(at EQUAL -1)
        message(FATAL_ERROR "replaycount: the corpus skips ${operation} but the replay does not name it")
    endif()
endforeach()
foreach(operation IN LISTS TAKEN)
    list(FIND named ${operation} at)
    if(NOT at EQUAL -1)
        message(FATAL_ERROR "replaycount: the corpus takes ${operation} but the replay names it as skipped")
    endif()
endforeach()
