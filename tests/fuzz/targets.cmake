add_lumisend_fuzzer(window_frames SOURCES fuzz_window_frames.cpp LIBS lumi_remote)
add_lumisend_fuzzer(obex_headers SOURCES fuzz_obex_headers.cpp LIBS lumi_obex)
add_lumisend_fuzzer(settings_text SOURCES fuzz_settings_text.cpp LIBS lumi_platform)
add_lumisend_fuzzer(server_requests SOURCES fuzz_server_requests.cpp FuzzSupport.cpp FuzzPeer.cpp
  LIBS lumi_receive)
add_lumisend_fuzzer(client_responses SOURCES fuzz_client_responses.cpp FuzzSupport.cpp
  FuzzPeer.cpp LIBS lumi_send)
add_lumisend_fuzzer(packet_assembly SOURCES fuzz_packet_assembly.cpp FuzzSupport.cpp FuzzPeer.cpp
  LIBS lumi_receive)
add_lumisend_fuzzer(remote_blocks SOURCES fuzz_remote_blocks.cpp FuzzSupport.cpp LIBS lumi_remote)
# The shared objects get names of the process's own (see the target).
foreach(t replay_remote_blocks fuzz_remote_blocks)
  if(TARGET ${t})
    target_link_options(${t} PRIVATE -Wl,--wrap=shm_open -Wl,--wrap=shm_unlink)
  endif()
endforeach()
add_lumisend_fuzzer(sdp_answers SOURCES fuzz_sdp_answers.cpp LIBS lxdrv_core)
