# Checks that no include runs up a floor: run as
#   cmake -DSOURCE_DIR=<repository> -P CheckIncludeLayers.cmake
# The ground (utils/base, utils/codec, utils/platform, utils/zip) knows no
# record, error code or step of the pipeline; Err and Result stand at its
# bottom, in utils/base, which includes nothing of ours. The platform layer
# and the archive reader need no codec, and the error values in infra/ build
# only on utils/base. The job's helpers in run/ (file helpers, extraction,
# the report, the run's context and log) stand on the ground and infra/, and
# domain/ on all of those; neither reaches up to api/ or cmd/. Every include
# of ours that breaks this is listed and the check fails.

# folder | the folders its files may include
set(rules
  "utils/base|utils/base"
  "utils/codec|utils/base utils/codec utils/platform"
  "utils/platform|utils/base utils/platform"
  "utils/zip|utils/base utils/platform utils/zip"
  "infra|utils/base infra"
  "run|utils/base utils/codec utils/platform utils/zip infra run"
  "domain|utils/base utils/codec utils/platform utils/zip infra run domain")

set(violations "")
foreach(rule IN LISTS rules)
  string(REPLACE "|" ";" parts "${rule}")
  list(GET parts 0 folder)
  list(GET parts 1 allowed)
  string(REPLACE " " ";" allowed "${allowed}")
  file(GLOB_RECURSE files "${SOURCE_DIR}/${folder}/*.hpp" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(path IN LISTS files)
    file(STRINGS "${path}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" target "${line}")
      set(ok FALSE)
      foreach(prefix IN LISTS allowed)
        string(FIND "${target}" "${prefix}/" at)
        if(at EQUAL 0)
          set(ok TRUE)
        endif()
      endforeach()
      # A file's own neighbours, included by bare name.
      if(NOT target MATCHES "/")
        set(ok TRUE)
      endif()
      if(NOT ok)
        file(RELATIVE_PATH rel "${SOURCE_DIR}" "${path}")
        string(APPEND violations "  ${rel} includes \"${target}\"\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "includes that run up a floor:\n${violations}")
endif()
message(STATUS "no include runs up a floor")
