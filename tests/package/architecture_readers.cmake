# cmake -DSOURCE_DIR=DIR -DTABLE=FILE -DOUT=FILE -P architecture_readers.cmake: what
# cmake/architecture_table.cmake reads from TABLE, a row a line, its columns in the reader's order.
cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/cmake/architecture_table.cmake)
wirepeek_read_architectures(${TABLE})
file(WRITE ${OUT} "")
foreach(deb IN LISTS WIREPEEK_ARCHITECTURES)
  set(line "")
  foreach(column IN LISTS wirepeek_arch_columns)
    list(APPEND line "${WIREPEEK_ARCH_${deb}_${column}}")
  endforeach()
  list(JOIN line " " line)
  file(APPEND ${OUT} "${line}\n")
endforeach()
