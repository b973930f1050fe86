# The host tests' time limits, read by ctest once the discovered tests are defined (CMakeLists.txt
# gives every test the default). A test that hangs then fails under its own name instead of
# stalling the run. Each limit is a few times the test's usual length on a busy 2-core machine:
# most tests take well under 5 s; those on a private X display or session bus start servers first
# and take up to 20 s.
set(display_and_bus_suites
  AiKeys AssetScheme ClipboardTest DesktopEnv HeadlessBridge SecondInstance SetupHook
  ShellServicesTest TextAddressInWebView ToastTest TrayTest TrayWithWindowTest WindowsTest)
list(JOIN display_and_bus_suites "|" suites)
foreach(test IN LISTS quorvex_tests_TESTS)
  if(test MATCHES "^(${suites})\\.")
    set_tests_properties("${test}" PROPERTIES TIMEOUT 90)
  endif()
endforeach()

# Writes and reads back state files at their full 256 MiB limit, or writes one of 100 MB three
# times: ~8 s alone, several times that beside a build on a busy machine.
foreach(test IN LISTS quorvex_tests_TESTS)
  if(test MATCHES "^(FileCommands.WritesOnlyWhatReadsTakeBack|BridgeRequests.AWriteCostsItsSizeOnce)$")
    set_tests_properties("${test}" PROPERTIES TIMEOUT 150)
  endif()
endforeach()

# Start a tool that fills its memory up to a 200 MiB bound, two or three times: about two seconds
# of work per run, up to a minute per run on a machine at load 30, where every page waits its turn.
# Each run has its own limit of two minutes inside the test.
foreach(test IN LISTS quorvex_tests_TESTS)
  if(test MATCHES "^(AppBinTest|ShellServicesTest)\\.A(Tool|Program)ThatReachesItsMemoryBound")
    set_tests_properties("${test}" PROPERTIES TIMEOUT 360)
  endif()
endforeach()

# Waits out the grace time a tool that ignores the request to end is given (5 s) once, after a
# tool that saves its state first.
foreach(test IN LISTS quorvex_tests_TESTS)
  if(test STREQUAL "AppBinTest.KillLetsTheToolSaveItsStateAndEndsWhatIgnoresTheRequest")
    set_tests_properties("${test}" PROPERTIES TIMEOUT 60)
  endif()
endforeach()

# Keeps answers past three quiet spells of 12 s in a web view: about 45 s on a quiet machine.
foreach(test IN LISTS quorvex_tests_TESTS)
  if(test STREQUAL "PageRelay.AnswersKeptPastQuietSpellsAndReloadsReachThePageWhole")
    set_tests_properties("${test}" PROPERTIES TIMEOUT 300)
  endif()
endforeach()

# Waits for the threads of a burst of work to end after their 30 s of idling.
foreach(test IN LISTS quorvex_tests_TESTS)
  if(test STREQUAL "WorkerPool.ThreadsOfABurstEndOnceIdle")
    set_tests_properties("${test}" PROPERTIES TIMEOUT 120)
  endif()
endforeach()

# Start up to four headless bridges on a private bus, each with a tool or two, and wait out the
# end of a killed host's tools: a few seconds alone, a minute or more at load 30.
foreach(test IN LISTS quorvex_tests_TESTS)
  if(test MATCHES "^ToolOwner\\.")
    set_tests_properties("${test}" PROPERTIES TIMEOUT 240)
  endif()
endforeach()
