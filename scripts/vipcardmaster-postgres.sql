-- The member-card table as the membership system has it, on PostgreSQL, plus the
-- SQL Server function the repair select calls, so that select runs unchanged.
CREATE TABLE VIPCardMaster (
    VCM_ID integer PRIMARY KEY,
    VCM_CardID varchar(4000)
);

CREATE FUNCTION ISNULL(text, text) RETURNS text
    AS 'SELECT COALESCE($1, $2)' LANGUAGE SQL IMMUTABLE;
