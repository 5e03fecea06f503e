# `cmake --install <build>`: every program and the files it needs, where the others look for it.
# Folders the programs find each other by are fixed: the agent and the server in
# /opt/K7Folioware (the console checks for the server there), qpAuthTool there too, since the
# polkit policy names that path for pkexec. The console is started by name from the agent, so it
# goes on the PATH; the helper daemon and the reset tool are root's. Service units and autostart
# entries are each site's to write.
include(GNUInstallDirs)
set(QP_INSTALL_FOLDER /opt/K7Folioware)

install(TARGETS quirepadserver qpAuthTool RUNTIME DESTINATION ${QP_INSTALL_FOLDER})
install(TARGETS quirePad-Helper qpreset RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(FILES tools/authtool/com.k7foundry.folioware.quirePad.policy
        DESTINATION /usr/share/polkit-1/actions)
if(QP_BUILD_GUI)
  install(TARGETS quirePad RUNTIME DESTINATION ${QP_INSTALL_FOLDER})
  install(TARGETS quirePad-Manager RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
