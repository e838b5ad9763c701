-- Version 7: all button columns up to the comment; no modules table yet.
CREATE TABLE jinglegroups (groupname TEXT, cols NUMERIC, rows NUMERIC);
CREATE TABLE jingles (grouppos NUMERIC, grouping TEXT, path TEXT, description TEXT, loop NUMERIC, color TEXT, fadein NUMERIC, fadeout NUMERIC, gain NUMERIC, shouldstopothers NUMERIC, canbestopped NUMERIC, hotkey TEXT, pointstart NUMERIC, pointend NUMERIC, font TEXT, colorlabel TEXT, comment TEXT);
CREATE TABLE variables (name TEXT, value TEXT);
INSERT INTO variables (name, value) VALUES ('db_version', '7');
INSERT INTO variables (name, value) VALUES ('layout', 'layout2|name=clock_1');
INSERT INTO jinglegroups VALUES ('Show', 4, 4);
INSERT INTO jingles VALUES (0, 'Show', '/music/horn.wav', 'Horn', 0, '#123456', 0, 0, 1, 0, 1, '65,1,0,0', 0, 0, '', '', 'loud');
