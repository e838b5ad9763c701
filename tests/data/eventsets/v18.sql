-- Written by a newer program: refused.
CREATE TABLE modules (type TEXT, path TEXT, title TEXT);
CREATE TABLE jinglegroups (type TEXT, groupname TEXT, cols NUMERIC, rows NUMERIC, onEnd INTEGER DEFAULT -1, default_color TEXT, default_font TEXT, default_labelcolor TEXT, customlayout INTEGER DEFAULT 0);
CREATE TABLE jingles (type TEXT, grouppos NUMERIC, grouping TEXT, path TEXT, description TEXT, loop NUMERIC, color TEXT, fadein NUMERIC, fadeout NUMERIC, gain NUMERIC, shouldstopothers NUMERIC, canbestopped NUMERIC, hotkey TEXT, pointstart NUMERIC, pointend NUMERIC, colorlabel TEXT, font TEXT, comment TEXT, customlayout INTEGER DEFAULT 0, actions TEXT, midi_trigger TEXT, triggermode INTEGER DEFAULT 0, tempo NUMERIC DEFAULT 0);
CREATE TABLE variables (module TEXT, name TEXT, value TEXT);
INSERT INTO variables VALUES ('app', 'db_version', '18');
