-- Version 16: everything but the tempo column.
CREATE TABLE jinglegroups (groupname TEXT, cols NUMERIC, rows NUMERIC, type TEXT, onEnd INTEGER DEFAULT -1, default_font TEXT, default_color TEXT, default_labelcolor TEXT, customlayout INTEGER DEFAULT 0);
CREATE TABLE jingles (grouppos NUMERIC, grouping TEXT, path TEXT, description TEXT, loop NUMERIC, color TEXT, fadein NUMERIC, fadeout NUMERIC, gain NUMERIC, shouldstopothers NUMERIC, canbestopped NUMERIC, hotkey TEXT, pointstart NUMERIC, pointend NUMERIC, font TEXT, colorlabel TEXT, comment TEXT, type TEXT, customlayout INTEGER DEFAULT 0, hotkey_to_atstart TEXT, hotkey_to_atend TEXT, midi_trigger TEXT, actions TEXT, triggermode INTEGER DEFAULT 0);
CREATE TABLE variables (name TEXT, value TEXT, module TEXT);
CREATE TABLE modules (type TEXT, path TEXT, title TEXT);
INSERT INTO modules VALUES ('pplayer', '1', 'Main list');
INSERT INTO modules VALUES ('jplayer', '1', 'Button player');
INSERT INTO variables (name, value, module) VALUES ('db_version', '16', 'app');
INSERT INTO jinglegroups (groupname, cols, rows, type) VALUES ('Buttons', 4, 4, 'jplayer_1');
INSERT INTO jingles (grouppos, grouping, path, description, type) VALUES (0, 'Buttons', '/music/horn.wav', 'Horn', 'jplayer_1');
INSERT INTO jingles (grouppos, grouping, path, description, type) VALUES (1, 'Buttons', '/music/bell.wav', 'Bell', 'jplayer_1');
