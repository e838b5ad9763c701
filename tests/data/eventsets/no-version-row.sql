-- A variables table without a version row reads as version 0; its upgrade cannot succeed.
CREATE TABLE jinglegroups (groupname TEXT, cols NUMERIC, rows NUMERIC);
CREATE TABLE jingles (grouppos NUMERIC, grouping TEXT, path TEXT, description TEXT, loop NUMERIC, color TEXT, fadein NUMERIC, fadeout NUMERIC);
CREATE TABLE variables (name TEXT, value TEXT);
INSERT INTO variables (name, value) VALUES ('something', 'else');
