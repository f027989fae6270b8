cmake_minimum_required(VERSION 3.20)
# The update key's check at configure: a table of values through the rule configure applies
# (cmake/update_key.cmake), then one configure with a value of the right length and alphabet
# that is no key, which must stop with the rule. The good key was made by the minisign tool.
include(${SOURCE}/cmake/update_key.cmake)
file(READ ${SOURCE}/tests/shell/plugins/minisign_tool/key.pub.b64 tool_key)
string(STRIP "${tool_key}" tool_key)
# 152 Base64 characters of no key file.
set(random_key "i1+gKmrCJ9BOkPnEIRiTb2J0SHEWpgtoM0LCqoxgH/vasTCf/2la1xwS6LxHDkomVXBjGzNAuj64Zqifc/DTCh9MWbILIQyUK5xjwzwUDJp1dpu4byA0E7HddcHGKvko5wGz7wFxfwHKuiKSxpcB0pRI")
# The tool's key file with the algorithm bytes "EX".
set(other_algorithm "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNTczN0FFM0IyMjFGMjlBNQpSVmlsS1I4aU82NDNWMFlFVHZEVUxmdnlBK1k3cU45UzJSdTY5VlJGU3dTSUFBclZwemd3ZlZjdgo=")
# The tool's key file with one key byte fewer.
set(short_key "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNTczN0FFM0IyMjFGMjlBNQpSV1NsS1I4aU82NDNWMFlFVHZEVUxmdnlBK1k3cU45UzJSdTY5VlJGU3dTSUFBclZwemd3ZlZjPQoK")
string(SUBSTRING "${tool_key}" 0 151 cut_key)
string(SUBSTRING "${tool_key}" 1 -1 bad_character)
set(bad_character "!${bad_character}")

set(failures 0)
foreach(case
    "tool_key|TRUE|"
    "random_key|FALSE|the decoded file has no second line|its second line is not Base64"
    "other_algorithm|FALSE|its key is not of the algorithm Ed"
    "short_key|FALSE|its key is 41 bytes, not 42 (algorithm, key id, key)"
    "cut_key|FALSE|it is 151 characters long"
    "bad_character|FALSE|it is not Base64")
  string(REPLACE "|" ";" parts "${case}")
  list(POP_FRONT parts name expected)
  kelm_check_update_key("${${name}}" ok why)
  if(NOT ok STREQUAL expected)
    message(SEND_ERROR "${name}: the check said ${ok} (${why}), expected ${expected}")
    math(EXPR failures "${failures} + 1")
  elseif(NOT ok AND NOT why IN_LIST parts)
    message(SEND_ERROR "${name}: refused for \"${why}\", expected one of: ${parts}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} key check(s) failed")
endif()

# The configure itself, with the stand-in page so that only the key can stop it.
include(${CMAKE_CURRENT_LIST_DIR}/python_hint.cmake)
file(REMOVE_RECURSE ${WORK})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} -G Ninja -DKELM_BENCHMARKS=OFF
          -DKELM_STANDIN_PAGE=ON -DKELM_UPDATE_PUBKEY=${random_key} ${python}
  TIMEOUT 270
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE errors)
if(NOT code MATCHES "^[0-9]+$")
  message(FATAL_ERROR "the configure did not end within 270 s (${code}):\n${out}\n${errors}")
endif()
if(code EQUAL 0)
  message(FATAL_ERROR "configure took a value that is no key:\n${out}")
endif()
string(REPLACE "\n" " " flat "${errors}")
string(REGEX REPLACE " +" " " flat "${flat}")
string(FIND "${flat}" "KELM_UPDATE_PUBKEY must be a minisign public-key file" at)
if(at EQUAL -1)
  message(FATAL_ERROR "configure stopped without the key's rule:\n${errors}")
endif()
file(REMOVE_RECURSE ${WORK})
