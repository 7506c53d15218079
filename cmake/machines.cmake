# SPDX-License-Identifier: MIT
# A row of cmake/machines.txt, found by one of its columns.
#   kal_machine(COLUMN VALUE)
# sets kal_machine_name, _debian, _triple, _processor, _runs, _static_pie,
# _libc and _here in the caller's scope, each empty where no row has VALUE.
set(kal_machine_columns name debian triple processor runs static_pie libc here)
set(kal_machines_table ${CMAKE_CURRENT_LIST_DIR}/machines.txt)

function(kal_machine column value)
  list(FIND kal_machine_columns ${column} at)
  file(STRINGS ${kal_machines_table} rows REGEX "^[^#]")
  set(found "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE " +" ";" row "${row}")
    list(GET row ${at} cell)
    if(cell STREQUAL value)
      set(found "${row}")
      break()
    endif()
  endforeach()
  foreach(name IN LISTS kal_machine_columns)
    set(cell "")
    if(found)
      list(FIND kal_machine_columns ${name} index)
      list(GET found ${index} cell)
    endif()
    set(kal_machine_${name} "${cell}" PARENT_SCOPE)
  endforeach()
endfunction()

# Every machine's name, for a message that asks for one.
function(kal_machine_names out)
  file(STRINGS ${kal_machines_table} rows REGEX "^[^#]")
  list(TRANSFORM rows REPLACE " .*" "")
  list(JOIN rows " " names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()
