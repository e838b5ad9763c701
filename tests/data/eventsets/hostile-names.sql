-- A version-17 show whose names try to leave the folder they are copied to; audio paths are filled in by the test.
CREATE TABLE modules (type TEXT, path TEXT, title TEXT);
CREATE TABLE jinglegroups (type TEXT, groupname TEXT, cols NUMERIC, rows NUMERIC, onEnd INTEGER DEFAULT -1, default_color TEXT, default_font TEXT, default_labelcolor TEXT, customlayout INTEGER DEFAULT 0);
CREATE TABLE jingles (type TEXT, grouppos NUMERIC, grouping TEXT, path TEXT, description TEXT, loop NUMERIC, color TEXT, fadein NUMERIC, fadeout NUMERIC, gain NUMERIC, shouldstopothers NUMERIC, canbestopped NUMERIC, hotkey TEXT, pointstart NUMERIC, pointend NUMERIC, colorlabel TEXT, font TEXT, comment TEXT, customlayout INTEGER DEFAULT 0, actions TEXT, midi_trigger TEXT, triggermode INTEGER DEFAULT 0, tempo NUMERIC DEFAULT 0);
CREATE TABLE variables (module TEXT, name TEXT, value TEXT);
INSERT INTO variables VALUES ('app', 'db_version', '17');
INSERT INTO modules (type, path) VALUES ('pplayer', '1');
INSERT INTO jinglegroups (type, groupname, onEnd) VALUES ('pplayer', '../../escape', -1);
INSERT INTO jinglegroups (type, groupname, onEnd) VALUES ('pplayer', '/etc/cron.d', -1);
INSERT INTO jinglegroups (type, groupname, onEnd) VALUES ('pplayer', '..', -1);
INSERT INTO jinglegroups (type, groupname, onEnd) VALUES ('pplayer', 'It''s "fine"', -1);
INSERT INTO jingles (type, grouppos, grouping, path) VALUES ('pplayer', 0, '../../escape', 'one/song.wav');
INSERT INTO jingles (type, grouppos, grouping, path) VALUES ('pplayer', 1, '../../escape', 'two/song.wav');
INSERT INTO jingles (type, grouppos, grouping, path) VALUES ('pplayer', 0, '/etc/cron.d', 'one/song.wav');
INSERT INTO jingles (type, grouppos, grouping, path) VALUES ('pplayer', 0, '..', 'missing/gone.wav');
INSERT INTO jingles (type, grouppos, grouping, path) VALUES ('pplayer', 0, 'It''s "fine"', 'two/song.wav');
