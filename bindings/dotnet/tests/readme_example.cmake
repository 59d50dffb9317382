# Compiles and runs example INDEX (from 0) of the README's csharp blocks as
# the body of a Main, as the README says a host may write it, over a machine
# that refuses the platform call REFUSED throughout (- for none), and checks
# its output against the regular expression EXPECT.
# cmake -DREADME= -DINDEX= -DNAME= -DREFUSED= -DEXPECT= -DMCS= -DMONO= -DASSEMBLY= -DMACHINE= -DWORK=
#       -P readme_example.cmake
file(READ "${README}" rest)
set(fence "```csharp\n")
string(LENGTH "${fence}" fence_length)
foreach(i RANGE ${INDEX})
    string(FIND "${rest}" "${fence}" start)
    if(start EQUAL -1)
        message(FATAL_ERROR "the README has no csharp block ${INDEX}")
    endif()
    math(EXPR start "${start} + ${fence_length}")
    string(SUBSTRING "${rest}" ${start} -1 rest)
endforeach()
string(FIND "${rest}" "```" end)
string(SUBSTRING "${rest}" 0 ${end} body)

# The machine lives in the program's process: the program itself arms the
# fault, from the simulated machine's library, before the example runs.
set(machine "")
set(refuse "")
if(NOT REFUSED STREQUAL "-")
    set(machine "static class Machine\n{\n[System.Runtime.InteropServices.DllImport(\"ZentorSim\")]\npublic static extern int zentor_sim_fail(string call, int times);\n}\n\n")
    set(refuse "if (Machine.zentor_sim_fail(\"${REFUSED}\", -1) != 0) throw new Exception(\"no call ${REFUSED}\");\n")
endif()

set(source "${WORK}/readme_example_${NAME}.cs")
set(program "${WORK}/readme_example_${NAME}.exe")
file(WRITE "${source}"
    "using System;\nusing ZentorOptimizer;\n\n${machine}static class Example\n{\nstatic void Main()\n{\n${refuse}${body}}\n}\n")
execute_process(
    COMMAND "${MCS}" -nologo -langversion:7 -warnaserror -r:${ASSEMBLY} -out:${program} ${source}
    RESULT_VARIABLE compiled)
if(NOT compiled EQUAL 0)
    message(FATAL_ERROR "example ${INDEX} does not compile")
endif()
# The simulated machine by its full path, as the binding's own .config maps
# the library.
file(WRITE "${program}.config"
    "<configuration>\n  <dllmap dll=\"ZentorSim\" target=\"${MACHINE}\"/>\n</configuration>\n")
execute_process(COMMAND "${MONO}" "${program}" INPUT_FILE /dev/null
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE ran)
message("${output}${errors}")
if(NOT ran EQUAL 0)
    message(FATAL_ERROR "example ${INDEX} exited with ${ran}")
endif()
if(NOT output MATCHES "${EXPECT}")
    message(FATAL_ERROR "example ${INDEX} did not print '${EXPECT}'")
endif()
