-- The oldest layout: buttons only, no version row.
CREATE TABLE jinglegroups (groupname TEXT, cols NUMERIC, rows NUMERIC);
CREATE TABLE jingles (grouppos NUMERIC, grouping TEXT, path TEXT, description TEXT, loop NUMERIC, color TEXT, fadein NUMERIC, fadeout NUMERIC);
INSERT INTO jinglegroups VALUES ('Intro', 4, 3);
INSERT INTO jingles VALUES (0, 'Intro', '/music/fanfare.wav', 'Fanfare', 0, '#ff0000', 0, 500);
INSERT INTO jingles VALUES (1, 'Intro', '/music/drums.wav', 'Drums', 1, '#00ff00', 100, 0);
