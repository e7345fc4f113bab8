"""The demo instrument: where its sounds lie on the keyboard (keymap), their
synthesis (synth), its player panel (layout) and the panel's pictures (panel)."""
