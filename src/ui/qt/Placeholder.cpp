namespace lumi { int ui_placeholder = 0; }
