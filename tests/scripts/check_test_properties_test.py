#!/usr/bin/env python3
"""scripts/check-test-properties against small listings, and quenbar_add_test in a small project of its own."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..')
SCRIPT = os.path.join(ROOT, 'scripts', 'check-test-properties')

DECLARATIONS = (
    'mixer_jack_tests\taudio;mixer\t\t1\t120\n'
    'mixer_pulse_tests\taudio;mixer\tquenbar_pulse_sink\t1\t120\n'
    'app_screen_tests\tapp\t\t0\t400\n'
)


def case(binary, name, labels, lock=None, serial=False, timeout=120.0):
    props = [{'name': 'LABELS', 'value': labels}, {'name': 'TIMEOUT', 'value': timeout}]
    if lock:
        props.append({'name': 'RESOURCE_LOCK', 'value': lock})
    if serial:
        props.append({'name': 'RUN_SERIAL', 'value': True})
    return {'name': name, 'command': ['/b/tests-bin/' + binary, '--gtest_filter=' + name], 'properties': props}


def clean_listing():
    return [
        case('mixer_jack_tests', 'JackChannels.A', ['audio', 'mixer'], serial=True),
        case('mixer_jack_tests', 'JackChannels.B', ['audio', 'mixer'], serial=True),
        case('mixer_pulse_tests', 'SystemInputs.A', ['audio', 'mixer'], ['quenbar_pulse_sink'], serial=True),
        case('app_screen_tests', 'ProgramScreen.A', ['app'], timeout=400.0),
        # A binary registered without quenbar_add_test is not checked.
        {'name': 'keyhandling_tests', 'command': ['/b/tests-bin/keyhandling_tests'], 'properties': []},
    ]


def run(listing, scale=None, declarations=DECLARATIONS):
    with tempfile.TemporaryDirectory() as build:
        with open(os.path.join(build, 'test-declarations.tsv'), 'w', encoding='utf-8') as fh:
            fh.write(declarations)
        path = os.path.join(build, 'listing.json')
        with open(path, 'w', encoding='utf-8') as fh:
            json.dump({'kind': 'ctestInfo', 'tests': listing}, fh)
        env = dict(os.environ)
        env.pop('QUENBAR_TEST_TIME_SCALE', None)
        if scale is not None:
            env['QUENBAR_TEST_TIME_SCALE'] = scale
        return subprocess.run([sys.executable, SCRIPT, build, path], capture_output=True, text=True, env=env)


def changed(index, **kwargs):
    listing = clean_listing()
    old = listing[index]
    binary = os.path.basename(old['command'][0])
    props = {p['name']: p['value'] for p in old['properties']}
    args = dict(labels=props.get('LABELS'), lock=props.get('RESOURCE_LOCK'), serial=props.get('RUN_SERIAL', False),
                timeout=props.get('TIMEOUT'))
    args.update(kwargs)
    listing[index] = case(binary, old['name'], **args)
    return listing


# (name, listing, time scale, expected words in the report)
BREAKS = [
    ('second label lost', changed(0, labels=['audio']), None,
     'mixer_jack_tests: 1 of 2 cases have LABELS audio, declared audio mixer (first: JackChannels.A)'),
    ('runs beside others', changed(1, serial=False), None,
     'mixer_jack_tests: 1 of 2 cases have RUN_SERIAL False, declared True (first: JackChannels.B)'),
    ('lock lost', changed(2, lock=None), None,
     'mixer_pulse_tests: 1 of 1 cases have RESOURCE_LOCK (none), declared quenbar_pulse_sink'),
    ('a lock of another binary', changed(0, lock=['jack']), None, 'have RESOURCE_LOCK jack, declared (none)'),
    ('own limit lost', changed(3, timeout=120.0), None, 'have TIMEOUT 120, declared 400'),
    ('limit not stretched', clean_listing(), '2.5', 'mixer_jack_tests: 2 of 2 cases have TIMEOUT 120, declared 300'),
    ('no case registered', clean_listing()[:2] + clean_listing()[3:], None,
     'mixer_pulse_tests: declared, but ctest registers no case of it'),
]


class CheckTestProperties(unittest.TestCase):
    def test_clean_listing_passes(self):
        result = run(clean_listing())
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout, '')

    def test_labels_in_another_order_pass(self):
        result = run(changed(0, labels=['mixer', 'audio']))
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_stretched_limits_pass(self):
        listing = [case('mixer_jack_tests', 'JackChannels.A', ['audio', 'mixer'], serial=True, timeout=300.0),
                   case('mixer_pulse_tests', 'SystemInputs.A', ['audio', 'mixer'], ['quenbar_pulse_sink'],
                        serial=True, timeout=300.0),
                   case('app_screen_tests', 'ProgramScreen.A', ['app'], timeout=1000.0)]
        result = run(listing, scale='2.5')
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_each_break_is_reported(self):
        for name, listing, scale, words in BREAKS:
            with self.subTest(name):
                result = run(listing, scale)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn(words, result.stdout)


PROJECT = r'''
cmake_minimum_required(VERSION 3.16)
project(properties_probe CXX)
enable_testing()
find_package(Threads REQUIRED)
include(cmake/QuenbarTesting.cmake)
add_library(quenbar_test_support INTERFACE)
add_library(quenbar_test_main STATIC main.cpp)
target_link_libraries(quenbar_test_main PUBLIC GTest::gtest)
quenbar_add_test(NAME alone_tests SOURCES alone.cpp LABELS audio mixer RESOURCE_LOCK sink other SERIAL TIMEOUT 30)
quenbar_add_test(NAME plain_tests SOURCES plain.cpp LABELS app)
'''

SOURCES = {
    'main.cpp': '''#include <gtest/gtest.h>
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
''',
    'alone.cpp': '#include <gtest/gtest.h>\nTEST(Alone, One) {}\nTEST(Alone, Two) {}\n',
    'plain.cpp': '#include <gtest/gtest.h>\nTEST(Plain, One) {}\n',
}


def listed(build, env, *args):
    result = subprocess.run(['ctest', '--show-only=json-v1'] + list(args), cwd=build, capture_output=True, text=True,
                            env=env)
    assert result.returncode == 0, result.stderr
    return {t['name']: {p['name']: p['value'] for p in t['properties']} for t in json.loads(result.stdout)['tests']}


class QuenbarAddTest(unittest.TestCase):
    """What a binary declares reaches each of its cases in ctest, two labels and two locks included."""

    def test_declared_properties_reach_every_case(self):
        with tempfile.TemporaryDirectory() as top:
            source = os.path.join(top, 'src')
            build = os.path.join(top, 'build')
            os.makedirs(os.path.join(source, 'cmake'))
            for name in ('QuenbarTesting.cmake', 'ScaledTimeouts.cmake'):
                shutil.copy(os.path.join(ROOT, 'cmake', name), os.path.join(source, 'cmake', name))
            for name, text in dict(SOURCES, **{'CMakeLists.txt': PROJECT}).items():
                with open(os.path.join(source, name), 'w', encoding='utf-8') as fh:
                    fh.write(text)
            env = dict(os.environ)
            env['QUENBAR_TEST_TIME_SCALE'] = '2'
            for command in (['cmake', '-S', source, '-B', build], ['cmake', '--build', build, '-j2']):
                result = subprocess.run(command, capture_output=True, text=True, env=env)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

            tests = listed(build, env)
            self.assertEqual(sorted(tests), ['Alone.One', 'Alone.Two', 'Plain.One'])
            for name in ('Alone.One', 'Alone.Two'):
                with self.subTest(name):
                    self.assertEqual(sorted(tests[name]['LABELS']), ['audio', 'mixer'])
                    self.assertEqual(sorted(tests[name].get('RESOURCE_LOCK', [])), ['other', 'sink'])
                    self.assertIs(tests[name].get('RUN_SERIAL'), True)
                    self.assertEqual(tests[name]['TIMEOUT'], 60)
            self.assertEqual(tests['Plain.One']['LABELS'], ['app'])
            self.assertNotIn('RUN_SERIAL', tests['Plain.One'])
            self.assertNotIn('RESOURCE_LOCK', tests['Plain.One'])
            self.assertEqual(tests['Plain.One']['TIMEOUT'], 240)
            # Each label selects the cases: the second one of a binary too.
            self.assertEqual(sorted(listed(build, env, '-L', '^mixer$')), ['Alone.One', 'Alone.Two'])

            result = subprocess.run([sys.executable, SCRIPT, build], capture_output=True, text=True, env=env)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


if __name__ == '__main__':
    unittest.main()
