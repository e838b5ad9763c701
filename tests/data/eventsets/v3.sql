-- Version 3: gain and the stop flags exist.
CREATE TABLE jinglegroups (groupname TEXT, cols NUMERIC, rows NUMERIC);
CREATE TABLE jingles (grouppos NUMERIC, grouping TEXT, path TEXT, description TEXT, loop NUMERIC, color TEXT, fadein NUMERIC, fadeout NUMERIC, gain NUMERIC, shouldstopothers NUMERIC, canbestopped NUMERIC);
CREATE TABLE variables (name TEXT, value TEXT);
INSERT INTO variables (name, value) VALUES ('db_version', '3');
INSERT INTO jinglegroups VALUES ('Jingles', 5, 2);
INSERT INTO jingles VALUES (0, 'Jingles', '/music/bell.wav', 'Bell', 0, '#ffffff', 0, 0, 0.8, 1, 0);
