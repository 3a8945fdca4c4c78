-- Sample rows in every form the repair pass meets, under the built-in card key.
INSERT INTO VIPCardMaster (VCM_ID, VCM_CardID) VALUES
    (1, '123'),                          -- plain, 3 digits: encrypted after filling
    (2, '0000012345'),                   -- plain, 10 digits: encrypted
    (3, '123456789012'),                 -- plain, 12 digits: encrypted, not cut
    (4, '60606060606162636465'),         -- correct: left alone
    (5, '6162636465'),                   -- cipher text of 12345: filled with zeros
    (6, '616263646566676869'),           -- cipher text of 123456789: filled with zeros
    (7, ' 60606060606162636465 '),       -- correct with blanks around: left alone
    (8, '12345678  '),                   -- plain with trailing blanks: encrypted
    (9, 'ABC'),                          -- not a card number: left alone
    (10, '4G41'),                        -- does not decrypt: left alone
    (11, '宋体'),                        -- text: left alone
    (12, NULL),                          -- not selected
    (13, '');                            -- not selected
