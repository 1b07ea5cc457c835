namespace lumi { int uicore_placeholder = 0; }
