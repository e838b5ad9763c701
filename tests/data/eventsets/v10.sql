-- Version 10: modules, typed rows and playlists exist; a playlist with a relative and an absolute track.
CREATE TABLE jinglegroups (groupname TEXT, cols NUMERIC, rows NUMERIC, type TEXT, onEnd INTEGER DEFAULT -1, default_font TEXT, default_color TEXT, default_labelcolor TEXT, customlayout INTEGER DEFAULT 0);
CREATE TABLE jingles (grouppos NUMERIC, grouping TEXT, path TEXT, description TEXT, loop NUMERIC, color TEXT, fadein NUMERIC, fadeout NUMERIC, gain NUMERIC, shouldstopothers NUMERIC, canbestopped NUMERIC, hotkey TEXT, pointstart NUMERIC, pointend NUMERIC, font TEXT, colorlabel TEXT, comment TEXT, type TEXT, customlayout INTEGER DEFAULT 0);
CREATE TABLE variables (name TEXT, value TEXT, module TEXT);
CREATE TABLE modules (type TEXT, path TEXT);
INSERT INTO modules VALUES ('clock', '1');
INSERT INTO modules VALUES ('pplayer', '1');
INSERT INTO variables (name, value, module) VALUES ('db_version', '10', 'app');
INSERT INTO variables (name, value, module) VALUES ('fadetime', '2500', 'pplayer_1');
INSERT INTO jinglegroups (groupname, cols, rows, type, onEnd) VALUES ('Buttons', 4, 4, 'jplayer', -1);
INSERT INTO jinglegroups (groupname, type, onEnd) VALUES ('Evening', 'pplayer', -1);
INSERT INTO jingles (grouppos, grouping, path, description, type, pointstart, pointend, comment) VALUES (0, 'Evening', 'music/a.wav', 'First', 'pplayer', 0, 0, 'c1');
INSERT INTO jingles (grouppos, grouping, path, description, type, pointstart, pointend, comment) VALUES (1, 'Evening', '/elsewhere/b.wav', 'Second', 'pplayer', 352800, 0, '');
INSERT INTO jingles (grouppos, grouping, path, description, loop, type, customlayout) VALUES (0, 'Buttons', '/music/horn.wav', 'Horn', 0, 'jplayer', 1);
