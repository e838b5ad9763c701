#!/usr/bin/env python3
"""scripts/check-includes against small trees, one break of the rule each."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts', 'check-includes')

CLEAN = {
    'src/main.cpp': '#include "app/QuenbarApp.h"\n',
    'src/app/QuenbarApp.h': '#include "window/QuenbarModule.h"\n#include <wx/app.h>\n',
    'src/app/ModuleFactory.cpp': '#include "listplayer/PlaylistPlayer.h"\n#include "mixer/AudioMixer.h"\n',
    'src/window/QuenbarModule.h': '#include "widgets/LabelWrapper.h"\n',
    'src/listplayer/PlaylistPlayer.h': '#include "window/QuenbarModule.h"\n#include "listplayer/Import.h"\n'
                                       '#include "midi/MidiTrigger.h"\n',
    'src/mixer/AudioMixer.h': '#include "effects/PluginStrip.h"\n#include "app/QuenbarApp.h"\n',
    'src/widgets/LabelWrapper.h': '#include "app/QuenbarApp.h"\n',
    'platform/audio/src/Device.cpp': '#include "Device.h"\n#include <portaudio.h>\n',
}

# (name, file added to the clean tree, its text, expected words in the report)
BREAKS = [
    ('core includes a module', 'src/audio/QuenbarAudio.cpp', '#include "mixer/AudioMixer.h"\n',
     'the core includes module folder mixer'),
    ('window core includes a module', 'src/window/MainFrame.cpp', '#include <x>\n#include "jingles/JinglePlayer.h"\n',
     'MainFrame.cpp:2'),
    ('modules include each other', 'src/jingles/ButtonPage.cpp', '#include "listplayer/Import.h"\n',
     'module folder jingles includes module folder listplayer'),
    ('shared service includes a module', 'src/widgets/Meter.cpp', '#include "info/TrackMetaData.h"\n',
     'shared folder widgets includes module folder info'),
    ('platform includes wx', 'platform/audio/src/Node.cpp', '#include <wx/string.h>\n', 'platform code includes wx'),
    ('platform includes src', 'platform/audio/src/Split.cpp', '#include "app/QuenbarLog.h"\n',
     'platform code includes app/QuenbarLog.h'),
    ('loose core file', 'src/Loose.cpp', '\n', 'a core file outside the concern folders'),
    ('unknown folder', 'src/misc/Thing.cpp', '\n', 'a folder the include rule does not know'),
]


def make_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w', encoding='utf-8') as fh:
            fh.write(text)


def run(root):
    return subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)


class CheckIncludes(unittest.TestCase):
    def test_clean_tree_passes(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, CLEAN)
            result = run(root)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertEqual(result.stdout, '')

    def test_each_break_fails_and_is_named(self):
        for name, rel, text, expected in BREAKS:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                make_tree(root, dict(CLEAN, **{rel: text}))
                result = run(root)
                self.assertEqual(result.returncode, 1, name)
                self.assertIn(expected, result.stdout)
                self.assertEqual(len(result.stdout.splitlines()), 1, result.stdout)


if __name__ == '__main__':
    unittest.main()
